// The plug-in's own module handle, recorded when the DLL is attached.
#pragma once

#include <windows.h>

extern HMODULE plugin_module;
