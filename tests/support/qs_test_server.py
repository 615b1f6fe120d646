#!/usr/bin/env python3
"""The tests' own web server: the stand-in for the maker's site, on 127.0.0.1 only.

Started by a test, it binds a free port on 127.0.0.1 and prints the port as its first line. It
then reads one JSON command per line from stdin and answers each with one line on stdout:

  {"op": "set", "path": "/p", "status": 200, "body": "...", "headers": {"K": "V"},
   "delay": 0.5, "drop": false, "short": false}      -> ok
      what GET/POST of that path answers from now on (the query is not part of the path);
      "drop" closes the connection without an answer, "short" sends fewer bytes than its
      Content-Length says.
  {"op": "file", "path": "/p", "file": "/abs/file", "headers": {...}, "status": 200,
   "short": false, "trickle": 0.0}   -> ok
      serves the file's bytes; "trickle" sends them in 64 KiB pieces that many seconds apart
      (a transfer that a test can cut by ending the server).
  {"op": "log"}    -> the requests so far, one JSON array: method, path, query (pairs in their
                      order), headers, form (pairs of a form body)
  {"op": "clear"}  -> ok, forgets the logged requests
  {"op": "unset", "path": "/p"}  -> ok, the path answers as if nobody had set it
  {"op": "store", "email": "e", "password": "p", "expires_in": 7200}   -> ok
      turns on the store service below for paths nobody set.
  {"op": "tokens"} -> the tokens the store issued, in order, one JSON array
  {"op": "grant" | "revoke" | "blacklist", "token": "t"}   -> ok
      makes a token valid, no longer valid, or blacklisted (refresh answers 500 with the
      blacklist message)

The store service: /store/api/auth/login checks the account's form fields and issues a token
(401 otherwise); /store/api/auth/refresh swaps a valid bearer token for a new one; the catalog
answers [] and the purchases {"is_patron": true, "purchases": []} (401 without a valid token);
save-token answers 200 only when "k" is the digest for this local hour or the last. Replies to
requests that carried a bearer token say in "X-User-Logged-In" whether it was valid.

A path nobody set answers 404. The server ends when its stdin closes (the test ended, however it
ended), after 10 minutes, or after 10000 requests, so no run leaves it behind.
Python 3 standard library only.
"""

import hashlib
import http.server
import json
import os
import sys
import threading
import time
import urllib.parse

LIFETIME_SECONDS = 600
MAXIMUM_REQUESTS = 10000

lock = threading.Lock()
answers = {}
requests = []
request_count = 0
store = None  # the account and its tokens once a test turns the store on


def hour_key(seconds):
    t = time.localtime(seconds)
    start = int(time.mktime((t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, 0, 0, 0, 0, -1)))
    return hashlib.md5(str(start).encode()).hexdigest()


def token_reply(token):
    return json.dumps({"access_token": token, "expires_in": store["expires_in"]})


def store_answer(path, bearer, fields):
    """What the store service answers; called under the lock."""
    valid = bearer in store["valid"] and bearer not in store["blacklisted"]
    headers = {"X-User-Logged-In": "true" if valid else "false"} if bearer else {}

    def issue():
        store["issued"].append("eyJhbGciOiJIUzI1NiJ9.issued%d.signature" % (len(store["issued"]) + 1))
        store["valid"].add(store["issued"][-1])
        return store["issued"][-1]

    if path == "/store/api/auth/login":
        if fields.get("email") == store["email"] and fields.get("password") == store["password"]:
            return {"status": 200, "body": token_reply(issue()), "headers": headers}
        return {"status": 401, "body": json.dumps({"message": "bad credentials"}), "headers": headers}
    if path == "/store/api/auth/refresh":
        if bearer in store["blacklisted"]:
            return {"status": 500, "body": json.dumps({"message": "The token has been blacklisted"}), "headers": headers}
        if valid:
            return {"status": 200, "body": token_reply(issue()), "headers": headers}
        return {"status": 401, "body": json.dumps({"error": "expired"}), "headers": headers}
    if path == "/store/product_catalog.json":
        return {"status": 200, "body": "[]", "headers": headers}
    if path == "/store/api/products/purchased":
        if not valid:
            return {"status": 401, "body": json.dumps({"error": "Unauthorized"}), "headers": headers}
        return {"status": 200, "body": json.dumps({"is_patron": True, "purchases": []}), "headers": headers}
    if path == "/store/api/push-notifications/save-token":
        now = time.time()
        fits = fields.get("k") in (hour_key(now), hour_key(now - 3600))
        return {"status": 200 if fits else 403, "body": "", "headers": headers}
    return None


def finish():
    sys.stdout.flush()
    os._exit(0)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        global request_count
        parsed = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(min(length, 1 << 20)) if length > 0 else b""
        form = []
        if "application/x-www-form-urlencoded" in (self.headers.get("Content-Type") or ""):
            form = urllib.parse.parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True)

        with lock:
            request_count += 1
            requests.append({
                "method": self.command,
                "path": parsed.path,
                "query": urllib.parse.parse_qsl(parsed.query, keep_blank_values=True),
                "headers": {k: v for k, v in self.headers.items()},
                "form": form,
            })
            answer = answers.get(parsed.path)
            if answer is None and store is not None:
                bearer = (self.headers.get("Authorization") or "").partition("Bearer ")[2]
                fields = dict(form) if self.command == "POST" else dict(requests[-1]["query"])
                answer = store_answer(parsed.path, bearer, fields)
            if request_count >= MAXIMUM_REQUESTS:
                threading.Timer(0.5, finish).start()

        if answer is None:
            answer = {"status": 404, "body": "not set"}

        if answer.get("delay"):
            time.sleep(min(float(answer["delay"]), 60.0))

        if answer.get("drop"):
            self.close_connection = True
            return

        if "file" in answer:
            with open(answer["file"], "rb") as served:
                payload = served.read()
        else:
            payload = str(answer.get("body", "")).encode("utf-8")

        self.send_response(int(answer.get("status", 200)))
        headers = answer.get("headers") or {}
        for key, value in headers.items():
            self.send_header(key, value)
        if "Content-Type" not in headers:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload) * 2 if answer.get("short") else len(payload)))
        self.end_headers()
        trickle = min(float(answer.get("trickle") or 0.0), 1.0)
        try:
            if trickle > 0:
                for start in range(0, len(payload), 65536):
                    self.wfile.write(payload[start:start + 65536])
                    self.wfile.flush()
                    time.sleep(trickle)
            else:
                self.wfile.write(payload)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            # The client gave the transfer up (a cancelled download).
            self.close_connection = True
            return
        if answer.get("short"):
            self.close_connection = True

    do_GET = handle_any
    do_POST = handle_any
    do_PUT = handle_any
    do_DELETE = handle_any


def serve_commands():
    global store
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            command = json.loads(line)
            op = command.get("op")
            with lock:
                if op == "set":
                    answers[command["path"]] = command
                    reply = "ok"
                elif op == "file":
                    answers[command["path"]] = {"file": command["file"], "status": command.get("status", 200),
                                                "headers": command.get("headers") or {},
                                                "short": command.get("short", False),
                                                "trickle": command.get("trickle", 0.0)}
                    reply = "ok"
                elif op == "log":
                    reply = json.dumps(requests)
                elif op == "clear":
                    requests.clear()
                    reply = "ok"
                elif op == "unset":
                    answers.pop(command["path"], None)
                    reply = "ok"
                elif op == "store":
                    store = {"email": command["email"], "password": command["password"],
                             "expires_in": int(command.get("expires_in", 7200)),
                             "issued": [], "valid": set(), "blacklisted": set()}
                    reply = "ok"
                elif op == "tokens":
                    reply = json.dumps(store["issued"] if store else [])
                elif op in ("grant", "revoke", "blacklist") and store is not None:
                    token = command["token"]
                    if op == "grant":
                        store["valid"].add(token)
                    elif op == "revoke":
                        store["valid"].discard(token)
                    else:
                        store["blacklisted"].add(token)
                    reply = "ok"
                else:
                    reply = "error unknown op"
        except (ValueError, KeyError) as error:
            reply = "error " + str(error).replace("\n", " ")
        sys.stdout.write(reply + "\n")
        sys.stdout.flush()
    finish()


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    threading.Timer(LIFETIME_SECONDS, finish).start()
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    serve_commands()


if __name__ == "__main__":
    main()
