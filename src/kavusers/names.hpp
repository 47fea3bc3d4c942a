#pragma once

#include <string_view>

namespace kavusers {

inline constexpr std::string_view marker_file_name = "KAVUSERS.TMP";
inline constexpr std::string_view user_file_name = "USERS.BBS";
inline constexpr std::string_view exchange_file_name = "KAVUSERS.DAT";
inline constexpr std::string_view new_user_file_name = "USERS.TMP";
inline constexpr std::string_view backup_file_name = "USERS.BAC";

}
