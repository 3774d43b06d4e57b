// Dialog template 102, the sampler's one window.
#pragma once
#include "dialog_template.h"

const hhs::dialog::DialogTemplate& SamplerDialogTemplate();
