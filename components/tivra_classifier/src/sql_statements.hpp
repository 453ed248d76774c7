#pragma once
// Whether a text of SQL only reads. The text is read as each common
// database reads it (PostgreSQL, with and without backslash escapes in its
// strings, MySQL and SQLite), since where a string, a quoted name or a
// comment ends decides which words are statements: each reading must find
// at least one statement and every statement a read. A read begins with
// SELECT, SHOW, DESCRIBE (DESC), EXPLAIN, WITH, VALUES or TABLE and holds
// no word that writes, anywhere in it ("WITH d AS (DELETE …) SELECT",
// "EXPLAIN ANALYZE DELETE", "SELECT … INTO", "FOR UPDATE"), and every
// function it calls is one known to change nothing (`sql_functions.hpp`):
// a call is a name a "(" follows, whatever comments stand between them,
// and a function called by a quoted name ("U&\"\\0070g_…\"(…)") or by a
// schema's name ("cron.schedule(…)") is none known. SQLite's pragmas that
// only report ("PRAGMA table_info(users)") read too.
//
// A statement may read a file by its name: DuckDB's table functions
// ("read_csv_auto('data.csv')") and a file's name where a table stands
// ("FROM 'data.csv'"). Such a read is a plain read only when the name is
// one plain string that `file_may_be_read` accepts; without it, none is.
#include <functional>
#include <string_view>

namespace tivra_classifier::classifier::sql {

using FileCheck = std::function<bool(std::string_view name)>;

bool only_reads(std::string_view sql, const FileCheck& file_may_be_read = {});

// Whether a text holds SQL: as one of the databases above reads it, one of
// its statements begins with a word a statement begins with (SELECT,
// DELETE, DROP, ATTACH, COPY, PRAGMA, SET …), whatever else it holds. A
// text that is a name, a number or a sentence of other words holds none.
bool holds_statements(std::string_view text);

}  // namespace tivra_classifier::classifier::sql
