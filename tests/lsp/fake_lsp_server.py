#!/usr/bin/env python3
"""A scripted language server for the client tests.

Every message it receives is appended as one JSON line to $FAKE_LSP_LOG. Requests:
  initialize          -> result from $FAKE_LSP_INIT (JSON) or a small default, after
                         $FAKE_LSP_INIT_DELAY_MS milliseconds
  shutdown            -> null, or an error when $FAKE_LSP_SHUTDOWN is "error"
  test/echo           -> result = params
  test/error          -> error = params
  test/raw            -> writes params.chunks as raw bytes, pausing params.delayMs between them
  test/serverRequest  -> sends params as a request of its own (id "srv-1"), waits for the reply
                         and answers with that reply as result
  test/exit           -> exits at once with params.code
  test/silent         -> no answer
  anything else       -> null
Notification "exit" ends the process.
"""
import json
import os
import sys
import time

log_path = os.environ.get("FAKE_LSP_LOG")
stdin = sys.stdin.buffer
stdout = sys.stdout.buffer


def log(msg):
    if log_path:
        with open(log_path, "a") as f:
            f.write(json.dumps(msg) + "\n")


def read_message():
    headers = {}
    while True:
        line = stdin.readline()
        if not line:
            return None
        line = line.decode("ascii").rstrip("\r\n")
        if line == "":
            break
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers["content-length"])
    body = stdin.read(length)
    return json.loads(body)


def write_raw(data):
    stdout.write(data)
    stdout.flush()


def send(msg):
    body = json.dumps(msg).encode("utf-8")
    write_raw(b"Content-Length: %d\r\n\r\n" % len(body) + body)


def reply(req, result=None, error=None):
    msg = {"jsonrpc": "2.0", "id": req["id"]}
    if error is not None:
        msg["error"] = error
    else:
        msg["result"] = result
    send(msg)


DEFAULT_INIT = {"capabilities": {"textDocumentSync": 1, "hoverProvider": True, "definitionProvider": True},
                "serverInfo": {"name": "fake"}}

log({"startedPid": os.getpid()})

if os.environ.get("FAKE_LSP_STDERR"):
    sys.stderr.write(os.environ["FAKE_LSP_STDERR"])
    sys.stderr.flush()

while True:
    msg = read_message()
    if msg is None:
        break
    log(msg)
    method = msg.get("method")
    if "id" not in msg:
        if method == "exit":
            sys.exit(0)
        continue
    params = msg.get("params")
    if method == "initialize":
        time.sleep(int(os.environ.get("FAKE_LSP_INIT_DELAY_MS", "0")) / 1000.0)
        init = os.environ.get("FAKE_LSP_INIT")
        reply(msg, json.loads(init) if init else DEFAULT_INIT)
    elif method == "shutdown":
        if os.environ.get("FAKE_LSP_SHUTDOWN") == "error":
            reply(msg, error={"code": -32600, "message": "no"})
        else:
            reply(msg, None)
    elif method == "test/echo":
        reply(msg, params)
    elif method == "test/error":
        reply(msg, error=params)
    elif method == "test/raw":
        for i, chunk in enumerate(params["chunks"]):
            if i:
                time.sleep(params.get("delayMs", 0) / 1000.0)
            write_raw(chunk.encode("latin-1"))
    elif method == "test/serverRequest":
        send({"jsonrpc": "2.0", "id": "srv-1", "method": params["method"], "params": params.get("params")})
        while True:
            answer = read_message()
            if answer is None:
                sys.exit(0)
            log(answer)
            if answer.get("id") == "srv-1" and "method" not in answer:
                break
        reply(msg, answer)
    elif method == "test/exit":
        sys.exit(params.get("code", 0))
    elif method == "test/silent":
        pass
    else:
        reply(msg, None)
