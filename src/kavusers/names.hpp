#pragma once

#include <string_view>

namespace kavusers {

inline constexpr std::string_view marker_file_name = "KAVUSERS.TMP";
inline constexpr std::string_view user_file_name = "USERS.BBS";
inline constexpr std::string_view exchange_file_name = "KAVUSERS.DAT";
inline constexpr std::string_view new_user_file_name = "USERS.TMP";
inline constexpr std::string_view backup_file_name = "USERS.BAC";
// The backup being made: the change pass writes the user file with its changes
// here, the rebuild reads it, and only then is it renamed over USERS.BAC, so
// an earlier backup is replaced only by a complete one. A copy left by a run
// that was cut short is removed before the next run makes its own.
inline constexpr std::string_view backup_temp_file_name = "USERS.BA~";
// The export being written: renamed over KAVUSERS.DAT when the export ends,
// so that the name never stands for a file another program holds or links
// to while passwords go into it. A leftover of a run that was killed is
// removed by the next export.
inline constexpr std::string_view export_temp_file_name = "KAVUSERS.DA~";

}
