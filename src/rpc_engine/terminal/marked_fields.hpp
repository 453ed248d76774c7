#pragma once
// tmux listings whose fields hold text a tab controls. tmux prints a window
// name, a pane's command and its folder as they are, tabs and line feeds
// included, so splitting its output at those would let that text end a
// record or a field and make up another. Instead every field is followed
// by a mark made afresh for each listing, which no such text can know:
// window ids, indexes and process ids come only from the fields tmux fills.
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rpc_engine::terminal {

// A new mark, unguessable, for one listing.
std::string fresh_field_mark();
// The "-F" format: each field followed by the mark.
std::string marked_format(std::initializer_list<std::string_view> fields, std::string_view mark);
// The records of a listing in that format, each its `fields` fields in
// order (views into `listing`). tmux ends each record with one line feed.
// Nothing when the listing has not the format's shape (a record without
// all its marked fields, text after them): it is not to be read at all.
std::optional<std::vector<std::vector<std::string_view>>> marked_records(std::string_view listing,
                                                                         std::string_view mark, std::size_t fields);

}  // namespace rpc_engine::terminal
