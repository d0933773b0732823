#pragma once

#include <QString>

enum class MessageIcon { None, Stop };

// The application's modal message box with one OK button: every window of the application
// takes no input until the user closes it. Returns then.
void ShowMessageBox(const QString& text, const QString& caption, MessageIcon icon);
