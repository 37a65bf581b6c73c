#pragma once

namespace navoki {

// The bytes that give an address-book file its text-file shape.
inline constexpr char kCarriageReturn = 0x0D;  // ends a line, alone or before a line feed
inline constexpr char kLineFeed = 0x0A;        // an ordinary byte unless it follows a CR
inline constexpr char kCtrlZ = 0x1A;           // ends the file for every reader

}  // namespace navoki
