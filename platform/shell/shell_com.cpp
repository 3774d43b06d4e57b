/*
 * Counts, per thread, the CoInitialize calls not yet undone: CoUninitialize lowers the count,
 * never below zero, and a hook failure returns before counting, so it needs no CoUninitialize.
 */
#include "shell_com.h"

#include <cstdlib>

namespace {
thread_local int t_initCount = 0;

bool InitFailureFromEnvironment(HRESULT* result) {
    const char* value = std::getenv("HHS_COM_INIT_RESULT");
    if (value == nullptr || *value == '\0') return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(value, &end, 16);
    // Text that strtoul cannot read as hex, such as "zz", leaves the hook off.
    if (end == value) return false;
    *result = static_cast<HRESULT>(static_cast<std::uint32_t>(v));
    return true;
}
}  // namespace

HRESULT CoInitialize(void*) {
    HRESULT forced = S_OK;
    if (InitFailureFromEnvironment(&forced)) return forced;
    return t_initCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    if (t_initCount > 0) --t_initCount;
}

bool IsComInitializedOnThisThread() {
    return t_initCount > 0;
}
