"""The agent's memory tool server.

Speaks the model context protocol over standard input and output: one
JSON-RPC 2.0 message per line. Notes live in an SQLite full-text (FTS5)
store at TIVRA_FTS_DB, else $HOME/code/memory_server_data/fts.db, outside
the installed package, so a reinstall (which replaces the package and the
environment) keeps them; the phone's memory health looks for the store at
the same place. Notes kept by earlier versions in memory-data/notes.jsonl
beside the install are copied into the store once. Only the standard
library is used: the dependency lock stays empty and nothing is downloaded
at install time.
"""

import json
import os
import sqlite3
import sys
import time

# Newest first; the client's version is answered when it is one of these.
PROTOCOL_VERSIONS = ("2025-06-18", "2025-03-26", "2024-11-05")
SERVER_INFO = {"name": "tivra-memory", "version": "1.1.0"}
MAX_RESULTS = 20
MAX_NOTE_CHARS = 20000
LEGACY_IMPORT_KEY = "legacy_jsonl_imported"
NOT_UNICODE = "{what} is not valid Unicode: it holds a lone surrogate, as a text cut inside an emoji does"


class StoreError(Exception):
    pass


def is_unicode(text):
    """Whether `text` can be stored and sent: JSON lets a client send a lone
    surrogate escape ("\\ud800", a text cut inside an emoji), which no
    UTF-8 encoder accepts."""
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def shown(value):
    """A client's value as it may appear inside one of our messages: lone
    surrogates written as their escapes."""
    return str(value).encode("utf-8", "backslashreplace").decode("utf-8")


def store_path():
    override = os.environ.get("TIVRA_FTS_DB", "")
    if override:
        return override
    home = os.environ.get("HOME", "")
    if not home:
        raise StoreError("HOME is not set and TIVRA_FTS_DB names no store")
    return os.path.join(home, "code", "memory_server_data", "fts.db")


def legacy_notes_file():
    # <support>/memory-src/memory/server.py -> <support>/memory-data/notes.jsonl
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(os.path.dirname(os.path.dirname(here)), "memory-data", "notes.jsonl")


def make_private_dirs(folder):
    """Creates the missing folders of `folder`, each readable by the user alone."""
    missing = []
    while folder and not os.path.isdir(folder):
        missing.append(folder)
        parent = os.path.dirname(folder)
        if parent == folder:
            break
        folder = parent
    for path in reversed(missing):
        try:
            os.mkdir(path, 0o700)
        except FileExistsError:
            continue
        os.chmod(path, 0o700)  # whatever the umask took away


def read_legacy_notes(path):
    notes = []
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                try:
                    note = json.loads(line)
                except ValueError:
                    continue  # a torn last line from a crash loses only itself
                if isinstance(note, dict) and isinstance(note.get("text"), str):
                    notes.append(note)
    except FileNotFoundError:
        pass
    return notes


def open_store():
    path = store_path()
    make_private_dirs(os.path.dirname(os.path.abspath(path)))
    # The store holds the user's notes: created 0600 before SQLite opens it.
    os.close(os.open(path, os.O_WRONLY | os.O_CREAT, 0o600))
    db = sqlite3.connect(path, timeout=10)
    db.execute("CREATE VIRTUAL TABLE IF NOT EXISTS notes USING fts5(text, tags, created UNINDEXED)")
    db.execute("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)")
    db.commit()
    import_legacy_notes(db)
    return db


def import_legacy_notes(db):
    """Copies the notes of the old JSON-lines file into the store, once."""
    with db:
        if db.execute("SELECT 1 FROM meta WHERE key = ?", (LEGACY_IMPORT_KEY,)).fetchone():
            return
        for note in read_legacy_notes(legacy_notes_file()):
            raw_tags = note.get("tags")
            tags = [t for t in raw_tags if isinstance(t, str) and is_unicode(t)] if isinstance(raw_tags, list) else []
            created = note.get("time") if isinstance(note.get("time"), int) else 0
            try:
                db.execute("INSERT INTO notes (text, tags, created) VALUES (?, ?, ?)",
                           (note["text"], " ".join(tags), created))
            except (ValueError, OverflowError):
                continue  # a note no store can hold (a lone surrogate, a time past 64 bits) is left behind
        db.execute("INSERT INTO meta (key, value) VALUES (?, ?)", (LEGACY_IMPORT_KEY, str(int(time.time()))))


def fts_query(text):
    """Every word of `text` as a quoted FTS5 string, so that no word can act
    as query syntax; the words are joined by FTS5's implicit AND."""
    return " ".join('"' + word.replace('"', '""') + '"' for word in text.split())


def remember(db, text, tags):
    with db:
        db.execute("INSERT INTO notes (text, tags, created) VALUES (?, ?, ?)",
                   (text, " ".join(tags), int(time.time())))


def recall(db, query):
    match = fts_query(query)
    if not match:
        rows = db.execute("SELECT text FROM notes ORDER BY created DESC, rowid DESC LIMIT ?", (MAX_RESULTS,))
    else:
        rows = db.execute("SELECT text FROM notes WHERE notes MATCH ? ORDER BY created DESC, rowid DESC LIMIT ?",
                          (match, MAX_RESULTS))
    return [row[0] for row in rows]


TOOLS = [
    {
        "name": "remember",
        "description": "Save a note to long-term memory for later sessions.",
        "inputSchema": {
            "type": "object",
            "properties": {
                "text": {"type": "string", "description": "What to remember."},
                "tags": {"type": "array", "items": {"type": "string"}},
            },
            "required": ["text"],
        },
    },
    {
        "name": "recall",
        "description": "Find saved notes containing every word of the query (newest first).",
        "inputSchema": {
            "type": "object",
            "properties": {"query": {"type": "string"}},
            "required": ["query"],
        },
    },
]


def text_result(text, is_error=False):
    return {"content": [{"type": "text", "text": text}], "isError": is_error}


class Server:
    def __init__(self):
        self._db = None

    def store(self):
        if self._db is None:
            self._db = open_store()
        return self._db

    def call_tool(self, name, args):
        if not isinstance(args, dict):
            args = {}
        if name == "remember":
            text = args.get("text")
            if not isinstance(text, str) or not text.strip():
                return text_result("remember needs a non-empty text", True)
            if not is_unicode(text):
                return text_result(NOT_UNICODE.format(what="the text"), True)
            if len(text) > MAX_NOTE_CHARS:
                return text_result(f"a note holds at most {MAX_NOTE_CHARS} characters", True)
            raw_tags = args.get("tags")
            tags = [t for t in raw_tags if isinstance(t, str)] if isinstance(raw_tags, list) else []
            if not all(is_unicode(t) for t in tags):
                return text_result(NOT_UNICODE.format(what="a tag"), True)
            remember(self.store(), text, tags)
            return text_result("remembered")
        if name == "recall":
            query = args.get("query")
            if not isinstance(query, str):
                return text_result("recall needs a query", True)
            if not is_unicode(query):
                return text_result(NOT_UNICODE.format(what="the query"), True)
            found = recall(self.store(), query)
            return text_result("\n---\n".join(found) if found else "no matching notes")
        return None

    def handle(self, message):
        method = message.get("method")
        params = message.get("params")
        if not isinstance(params, dict):
            params = {}
        if method == "initialize":
            try:
                self.store()  # the store (and the one-time import) is ready before the first call
            except Exception:
                pass  # the handshake still succeeds; each tool call then answers with the store's error
            asked = params.get("protocolVersion")
            return {
                "protocolVersion": asked if asked in PROTOCOL_VERSIONS else PROTOCOL_VERSIONS[0],
                "capabilities": {"tools": {}},
                "serverInfo": SERVER_INFO,
            }
        if method == "ping":
            return {}
        if method == "tools/list":
            return {"tools": TOOLS}
        if method == "tools/call":
            result = self.call_tool(params.get("name"), params.get("arguments") or {})
            if result is None:
                raise LookupError(f"unknown tool: {shown(params.get('name'))}")
            return result
        raise LookupError(f"method not found: {shown(method)}")


def send(reply):
    """Writes one reply line. Readable text where it can be; a value the
    client sent that no UTF-8 can carry (an id with a lone surrogate) is
    written as its JSON escape, so the client still gets its own id back."""
    try:
        data = json.dumps(reply, ensure_ascii=False).encode("utf-8")
    except UnicodeEncodeError:
        data = json.dumps(reply).encode("ascii")
    sys.stdout.buffer.write(data + b"\n")
    sys.stdout.buffer.flush()


def answer(server, message):
    reply = {"jsonrpc": "2.0", "id": message["id"]}
    try:
        reply["result"] = server.handle(message)
    except LookupError as e:
        reply["error"] = {"code": -32601, "message": str(e)}
    except StoreError as e:
        reply["error"] = {"code": -32603, "message": f"memory store: {e}"}
    except OSError as e:
        reply["error"] = {"code": -32603, "message": f"memory store: {shown(e.strerror or e)}"}
    except sqlite3.Error as e:
        reply["error"] = {"code": -32603, "message": f"memory store: {shown(e)}"}
    except Exception as e:  # no request may end the server: the agent would lose its memory for the session
        reply["error"] = {"code": -32603, "message": f"internal error: {type(e).__name__}: {shown(e)}"}
    return reply


def read_message(raw):
    """One request line as an object, or None when it is no JSON (invalid
    UTF-8, bad syntax, nesting too deep to read)."""
    try:
        return json.loads(raw.decode("utf-8"))
    except (ValueError, RecursionError):
        return None


def main():
    server = Server()
    # Bytes in, bytes out: the locale's text streams would stop the loop at
    # the first byte that is not UTF-8.
    for raw in sys.stdin.buffer:
        raw = raw.strip()
        if not raw:
            continue
        message = read_message(raw)
        if message is None:
            send({"jsonrpc": "2.0", "id": None, "error": {"code": -32700, "message": "parse error"}})
            continue
        if not isinstance(message, dict) or "id" not in message:
            continue  # notifications need no answer
        send(answer(server, message))


if __name__ == "__main__":
    try:
        main()
    except (BrokenPipeError, KeyboardInterrupt):
        pass  # the client went away
