#pragma once
// The pairing link's QR code drawn in text for a terminal and the trace log:
// "█", "▀", "▄" and spaces, two module rows per line, no colour codes.
//
// A link of this program is some 350 bytes: at level M (the window's
// image) its code is 73 to 77 modules a side, 81 to 85 columns with the
// quiet zone, wider than an 80-column terminal, which would break every
// line in two. At level L it is 65 to 69 modules, 73 to 77 columns; a
// code on a screen is seldom damaged, which is what the higher levels
// are for.
//
// A terminal draws a block in its text colour, and a camera reads dark
// modules on light. Light modules and the quiet zone are therefore drawn as
// blocks and dark modules as spaces: on the usual light-on-dark terminal
// the code shows the right way round, framed by its quiet zone. On a
// dark-on-light terminal it shows inverted, still framed by a quiet zone of
// its own, which readers that take inverted codes read.
#include <expected>
#include <string>
#include <string_view>

#include "pairing/qr_modules.hpp"

namespace pairing {

// One line per two module rows (the last holds the bottom quiet-zone row
// alone), each ending in a line feed; every line starts and ends with the
// quiet zone, so none ends in a space.
std::expected<std::string, QrError> render_qr_text(std::string_view text);

}  // namespace pairing
