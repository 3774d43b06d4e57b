/*
 * Holds the one presenter for the whole process and builds it from the environment on the first
 * CurrentPresenter call. MakeFromEnvironment checks HHS_PRESENTER and lets ChoosePresenterKind
 * decide. It then tries the registered window factory and falls back to the scripted presenter
 * when no factory is registered or the factory returns null. SetPresenter fills the slot directly,
 * so a presenter set before first use means the environment is never read.
 */
#include "presenter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scripted_presenter.h"

namespace hhs::dialog {
namespace {

// Never destroyed, so dialogs that outlive main (static objects) can still reach it.
std::unique_ptr<Presenter>& Slot() {
    static auto* presenter = new std::unique_ptr<Presenter>();
    return *presenter;
}

WindowPresenterFactory& Factory() {
    static WindowPresenterFactory factory = nullptr;
    return factory;
}

const char* Env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

std::unique_ptr<Presenter> MakeFromEnvironment() {
    const char* requested = Env("HHS_PRESENTER");
    // An unknown value is reported and dropped, so the choice falls back to the DISPLAY test; for
    // example HHS_PRESENTER=gui with DISPLAY set still gives the window presenter.
    if (requested && std::strcmp(requested, "window") != 0 && std::strcmp(requested, "scripted") != 0) {
        std::fprintf(stderr, "dialog: unknown HHS_PRESENTER value '%s' ignored\n", requested);
        requested = nullptr;
    }
    if (ChoosePresenterKind(requested, Env("DISPLAY")) == PresenterKind::Window) {
        if (Factory()) {
            // A factory that returns null, because no display opens, falls back to the scripted
            // presenter just like a missing factory.
            if (auto window = Factory()()) return window;
            std::fprintf(stderr, "dialog: the display cannot be opened; using the scripted presenter\n");
        } else {
            std::fprintf(stderr,
                         "dialog: no window presenter in this program; using the scripted presenter\n");
        }
    }
    return ScriptedPresenter::FromEnvironment();
}

}  // namespace

PresenterKind ChoosePresenterKind(const char* hhsPresenter, const char* display) {
    if (hhsPresenter && std::strcmp(hhsPresenter, "window") == 0) return PresenterKind::Window;
    if (hhsPresenter && std::strcmp(hhsPresenter, "scripted") == 0) return PresenterKind::Scripted;
    return display && *display ? PresenterKind::Window : PresenterKind::Scripted;
}

Presenter& CurrentPresenter() {
    auto& slot = Slot();
    // Built only on the first call. Later calls return the same object until SetPresenter replaces
    // it.
    if (!slot) slot = MakeFromEnvironment();
    return *slot;
}

void SetPresenter(std::unique_ptr<Presenter> presenter) {
    Slot() = std::move(presenter);
}

void RegisterWindowPresenterFactory(WindowPresenterFactory factory) {
    Factory() = factory;
}

bool WindowPresenterAvailable() {
    return Factory() != nullptr;
}

}  // namespace hhs::dialog
