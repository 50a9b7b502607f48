// The plug-in's own module handle, recorded when the DLL is attached, and the files beside it.
#pragma once

#include <windows.h>

extern HMODULE plugin_module;

// The full path of a file in the plug-in's own folder. False when the path does not fit.
bool path_beside_plugin(const wchar_t* file_name, wchar_t* path, DWORD capacity);
