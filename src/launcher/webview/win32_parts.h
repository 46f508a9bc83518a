#pragma once
// The Windows engine's names and small rules that its tests look at from
// outside: the window classes, the tray's notification message, the texts it
// hands to the shell.
#include <windows.h>

#include <string>
#include <string_view>

#include "launcher/webview/app.h"

namespace velorum::launcher::webview::win32 {

// The class of every window of the configuration; a second launcher finds the
// main window by its title alone.
inline constexpr wchar_t kWindowClass[] = L"Velorum.Window";
// The hidden window that owns the tray icon and its menu and runs the work
// other threads hand to the UI thread.
inline constexpr wchar_t kHostClass[] = L"Velorum.Host";
// The message the shell sends the host about the tray icon (icon version 4:
// the event in the low word of lParam).
inline constexpr UINT kTrayMessage = WM_APP + 1;
inline constexpr UINT kTrayIconId = 1;
// Menu item n (from 0) has the command id n + 1.
inline constexpr UINT kFirstMenuCommand = 1;

// The file-type pattern of the open dialog: "*.iso;*.bin" (the dialog
// matches in any letter case); empty when the filter names no extension,
// and the dialog then shows every file.
std::wstring dialog_filter_spec(const FileFilter& filter);

// The tooltip in the 128 units the shell keeps, cut before a unit that would
// split a character.
std::wstring tray_tip(std::string_view tooltip);

// The outer size of a window whose inner size is width x height logical
// pixels at `dpi`, with the frame of a window of `style`.
SIZE outer_window_size(int width, int height, DWORD style, UINT dpi);

}  // namespace velorum::launcher::webview::win32
