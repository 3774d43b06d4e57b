// Everything a program or settings dialog needs from the dialog layer.
#pragma once
#include "dialog.h"
#include "dialog_template.h"
#include "file_dialog.h"
#include "message_box.h"
#include "presenter.h"
#include "win_app.h"
#include "win_dialog_types.h"
#include "wnd.h"
