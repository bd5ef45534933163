#pragma once

// The sign-in sheet as a dialog over the settings window, bound to a fresh
// SignInSheetModel each time it opens.

#include <gtk/gtk.h>

#include <functional>

#include "app/settings/AccountLink.h"

namespace brevanto::settings {

// `signedIn` runs after a successful sign-in, before the dialog closes;
// `closed` once when it goes, however it was closed.
void presentSignIn(GtkWindow* parent, AccountLink& link, std::function<void()> signedIn,
                   std::function<void()> closed);

}  // namespace brevanto::settings
