# Packs one dist folder (the sample body's or one for any filter), the readmes and the licence as a zip whose one top folder
# can go into AviUtl's plugins folder as it is.
# Run as: cmake -DDIST=<folder> -DREADMES=<folder> -DLICENSE=<file> -DZIP=<file> -P pack.cmake
foreach(variable DIST READMES LICENSE ZIP)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "pack.cmake: ${variable} is not set")
  endif()
endforeach()
if(NOT EXISTS ${DIST}/Tandrel.auf)
  message(FATAL_ERROR "pack.cmake: ${DIST} holds no Tandrel.auf")
endif()

get_filename_component(zip_name ${ZIP} NAME_WE)
get_filename_component(zip_dir ${ZIP} DIRECTORY)
# Built aside and renamed at the end: a zip that is there is complete.
set(stage ${zip_dir}/.${zip_name}.stage)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage}/${zip_name})
file(GLOB dist_files LIST_DIRECTORIES false ${DIST}/*)
# A log the tests or a user left in the folder is no part of the release.
list(FILTER dist_files EXCLUDE REGEX "/Tandrel\\.log$")
file(COPY ${dist_files} DESTINATION ${stage}/${zip_name})
foreach(readme readme_en.txt readme_ja_utf8.txt readme_ja_sjis.txt)
  file(COPY ${READMES}/${readme} DESTINATION ${stage}/${zip_name})
endforeach()
# An example of the user's settings, as the plug-in reads them beside itself.
file(COPY ${CMAKE_CURRENT_LIST_DIR}/Tandrel.ini DESTINATION ${stage}/${zip_name})
# Every zip carries the licence its readmes name.
file(COPY ${LICENSE} DESTINATION ${stage}/${zip_name})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${stage}/${zip_name}.zip --format=zip ${zip_name}
  WORKING_DIRECTORY ${stage} RESULT_VARIABLE tar_result)
if(NOT tar_result EQUAL 0)
  file(REMOVE_RECURSE ${stage})
  message(FATAL_ERROR "pack.cmake: packing ${ZIP} failed")
endif()
file(RENAME ${stage}/${zip_name}.zip ${ZIP})
file(REMOVE_RECURSE ${stage})
