#pragma once
// COM life of the process: entered once on the user-interface thread as the
// program starts, left once after its main function has returned.
namespace tarlo::sys::win32::com::Init {

// True from comInitialize until comUninitialize.
bool initialized();
// CoInitialize once; later calls do nothing.
void comInitialize();
// CoUninitialize once, after an initialisation; otherwise nothing.
void comUninitialize();

}  // namespace tarlo::sys::win32::com::Init
