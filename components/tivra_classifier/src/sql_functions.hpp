#pragma once
// What a word followed by "(" in a statement that reads may be, as far as
// whether the statement stays a read: the functions known to change
// nothing (counting, text, numbers, dates, JSON, arrays, the catalogue's
// own look-ups) and the words of the language that stand before a
// parenthesis without calling anything ("IN (", "OVER (", "VARCHAR(20)").
// Anything else called is not known to change nothing: a server's
// administration ("pg_terminate_backend", "SYSTEM$CANCEL_ALL_QUERIES"),
// a statement run elsewhere ("dblink_exec"), a file written
// ("writefile"), a job scheduled or a request sent by an extension
// ("cron.schedule", "net.http_post"), a connection held ("pg_sleep"), or a
// function the database's owner defined.
#include <string_view>

namespace tivra_classifier::classifier::sql {

// `upper` is the word in upper case, as written without quotes.
bool changes_nothing_when_called(std::string_view upper);
bool stands_before_parenthesis(std::string_view upper);

// DuckDB's table functions that read the file they are given and write
// nothing ("read_csv_auto('data.csv')"); which file is the caller's concern.
bool reads_named_file(std::string_view upper);

// SQLite's pragmas that only report ("PRAGMA table_info(users)"); the
// others set what they name when given a value.
bool reporting_pragma(std::string_view upper);

}  // namespace tivra_classifier::classifier::sql
