// Small fixed images that the renderer writes as data: addresses and that the HTML import recognises when
// it reads such a page back: the check-box bullets of check-box lists.
#pragma once

// The two check-box bullets as 7x7 GIF images.
inline constexpr const char* kUncheckedBox =
    "data:image/gif;base64,R0lGODlhBwAHAIEAAP///wAAAAAAAAAAACwAAAAABwAHAAACHUyYMGFCgAARBgQIMCFAgAgDAgSYECBAhAkTJkwBADs=";
inline constexpr const char* kCheckedBox =
    "data:image/gif;base64,R0lGODlhBwAHAIEAAP///wAAAAAAAAAAACwAAAAABwAHAAACHUyYMGFCgAARBgSIMCFChAgDIgSYECBAhAkTJkwBADs=";

// The tab of the older tabbed-table markup: a 10x9 GIF, recognised by the HTML import beside a tab label.
inline constexpr const char* kTableTabImage =
    "data:image/gif;base64,R0lGODlhCgAJAIEAAP///4CAgAAAAAAAACwAAAAACgAJAAAIIgABAAhAsKDAgQcPBkCYUOHChgIJQoz4EKLEiRctVmwYICAAIf4KVFRUVFRUVFRUVAA7";
