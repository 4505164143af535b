// Showing the library's error codes to the user.
#pragma once

#include "ozrErrors.h"

// Shows a nonzero Code in a modal error box (title "Error", the code's
// message from ozr::ErrorText, one OK button) over the active window and
// returns true once the user has closed it; returns false at once for 0.
// Main (GUI) thread only; library events keep arriving while the box is shown.
bool ShowError(ozr::TozrError Code);
