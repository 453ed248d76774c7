"""The agent's memory tool server.

Speaks the model context protocol over standard input and output: one
JSON-RPC 2.0 message per line. Notes live in an append-only JSON-lines file
beside the installed package, so a reinstall (which replaces the package and
the environment) keeps them. Only the standard library is used: the
dependency lock stays empty and nothing is downloaded at install time.
"""

import json
import os
import sys
import time

PROTOCOL_VERSION = "2024-11-05"
SERVER_INFO = {"name": "tivra-memory", "version": "1.0.0"}
MAX_RESULTS = 20
MAX_NOTE_CHARS = 20000


def data_file():
    # <support>/memory-src/memory/server.py -> <support>/memory-data
    here = os.path.dirname(os.path.abspath(__file__))
    folder = os.path.join(os.path.dirname(os.path.dirname(here)), "memory-data")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    return os.path.join(folder, "notes.jsonl")


def load_notes():
    notes = []
    try:
        with open(data_file(), encoding="utf-8") as f:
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


def append_note(note):
    fd = os.open(data_file(), os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    with os.fdopen(fd, "a", encoding="utf-8") as f:
        f.write(json.dumps(note, ensure_ascii=False) + "\n")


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


def call_tool(name, args):
    if name == "remember":
        text = args.get("text")
        if not isinstance(text, str) or not text.strip():
            return text_result("remember needs a non-empty text", True)
        if len(text) > MAX_NOTE_CHARS:
            return text_result(f"a note holds at most {MAX_NOTE_CHARS} characters", True)
        tags = [t for t in args.get("tags") or [] if isinstance(t, str)]
        append_note({"time": int(time.time()), "text": text, "tags": tags})
        return text_result("remembered")
    if name == "recall":
        query = args.get("query")
        if not isinstance(query, str):
            return text_result("recall needs a query", True)
        words = query.lower().split()
        found = []
        for note in reversed(load_notes()):
            haystack = (note["text"] + " " + " ".join(note.get("tags", []))).lower()
            if all(w in haystack for w in words):
                found.append(note["text"])
                if len(found) == MAX_RESULTS:
                    break
        return text_result("\n---\n".join(found) if found else "no matching notes")
    return None


def handle(message):
    method = message.get("method")
    params = message.get("params") or {}
    if method == "initialize":
        return {
            "protocolVersion": params.get("protocolVersion", PROTOCOL_VERSION),
            "capabilities": {"tools": {}},
            "serverInfo": SERVER_INFO,
        }
    if method == "ping":
        return {}
    if method == "tools/list":
        return {"tools": TOOLS}
    if method == "tools/call":
        result = call_tool(params.get("name"), params.get("arguments") or {})
        if result is None:
            raise LookupError(f"unknown tool: {params.get('name')}")
        return result
    raise LookupError(f"method not found: {method}")


def main():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            message = json.loads(line)
        except ValueError:
            reply = {"jsonrpc": "2.0", "id": None, "error": {"code": -32700, "message": "parse error"}}
            print(json.dumps(reply), flush=True)
            continue
        if not isinstance(message, dict) or "id" not in message:
            continue  # notifications need no answer
        reply = {"jsonrpc": "2.0", "id": message["id"]}
        try:
            reply["result"] = handle(message)
        except LookupError as e:
            reply["error"] = {"code": -32601, "message": str(e)}
        except OSError as e:
            reply["error"] = {"code": -32603, "message": f"memory store: {e.strerror or e}"}
        print(json.dumps(reply, ensure_ascii=False), flush=True)


if __name__ == "__main__":
    main()
