// The component-model start-up that the shell calls need: a thread initialises it before it makes
// shell objects (such as shell links) and releases it afterwards. Counted per thread.
//
// Test hook: env HHS_COM_INIT_RESULT=<hex HRESULT, e.g. 8007000e> makes every CoInitialize of the
// process fail with that result (nothing is initialised), so callers' failure paths can be run.
#pragma once
#include <cstdint>

#include "win_types.h"

using HRESULT = std::int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;  // already initialised on this thread
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
// A Windows error code as a result.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
    return error == 0 ? S_OK : static_cast<HRESULT>((error & 0xFFFFu) | 0x80070000u);
}
constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

// S_OK the first time on a thread, S_FALSE when the thread had already initialised it (each
// success must be paired with CoUninitialize), or the failure of the test hook above.
HRESULT CoInitialize(void* reserved);
void CoUninitialize();
// True while the calling thread has the component model initialised.
bool IsComInitializedOnThisThread();
