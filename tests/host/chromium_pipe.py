# Headless chromium driven through its DevTools protocol on a pipe (--remote-debugging-pipe: commands on
# its descriptor 3, replies and events on 4, each a JSON text ended by NUL): opens a page over HTTP with
# the request headers given and reads every picture's natural width through the DOM once it has loaded.
import json
import os
import subprocess
import time


class _Pipe:
    def __init__(self, command):
        to_child, self._to = os.pipe()
        self._from, from_child = os.pipe()

        def descriptors():
            # Moved out of the way first, so that neither lands on the other's number.
            high_in, high_out = os.dup(to_child), os.dup(from_child)
            os.dup2(high_in, 3)
            os.dup2(high_out, 4)

        self.process = subprocess.Popen(command, preexec_fn=descriptors, close_fds=False,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_child)
        os.close(from_child)
        self._buffer = b""
        self._next = 0

    def send(self, method, params=None, session=None):
        self._next += 1
        message = {"id": self._next, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self._to, json.dumps(message).encode() + b"\0")
        return self._next

    def receive(self, deadline):
        while b"\0" not in self._buffer:
            if time.monotonic() > deadline:
                raise TimeoutError("chromium did not answer")
            chunk = os.read(self._from, 65536)
            if not chunk:
                raise EOFError("chromium closed its pipe")
            self._buffer += chunk
        message, _, self._buffer = self._buffer.partition(b"\0")
        return json.loads(message)

    def call(self, method, params=None, session=None, timeout=60):
        wanted = self.send(method, params, session)
        deadline = time.monotonic() + timeout
        while True:
            message = self.receive(deadline)
            if message.get("id") == wanted:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message.get("result", {})

    def load(self, url, headers, session, timeout=60):
        """Navigates to `url` with `headers` on the page's own request (the Fetch domain holds each request
        and sends it on; a navigation's Accept cannot be set otherwise) until the load event."""
        self.send("Fetch.enable", {"patterns": [{"urlPattern": "*", "requestStage": "Request"}]}, session)
        self.send("Page.navigate", {"url": url}, session)
        deadline = time.monotonic() + timeout
        while True:
            message = self.receive(deadline)
            if message.get("error"):
                raise RuntimeError(str(message["error"]))
            if message.get("sessionId") != session:
                continue
            if message.get("method") == "Fetch.requestPaused":
                params = message["params"]
                sent = dict(params["request"]["headers"])
                if params.get("resourceType") == "Document":
                    sent = {k: v for k, v in sent.items() if k.lower() not in {h.lower() for h in headers}}
                    sent.update(headers)
                self.send("Fetch.continueRequest", {"requestId": params["requestId"],
                                                    "headers": [{"name": k, "value": v} for k, v in sent.items()]},
                          session)
            elif message.get("method") == "Page.loadEventFired":
                return

    def close(self):
        try:
            self.send("Browser.close")
            self.process.wait(timeout=20)
        except Exception:
            self.process.kill()
            self.process.wait()
        os.close(self._to)
        os.close(self._from)


def loaded_images(url, headers, work):
    """[(src, naturalWidth)] of every img of the page at `url`, requested with `headers`."""
    pipe = _Pipe(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--remote-debugging-pipe",
                  "--user-data-dir=" + os.path.join(work, "chromium-profile"), "about:blank"])
    try:
        target = pipe.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = pipe.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        pipe.call("Page.enable", session=session)
        pipe.load(url, headers, session)
        expression = "JSON.stringify(Array.from(document.images).map(i => [i.src, i.naturalWidth]))"
        result = pipe.call("Runtime.evaluate", {"expression": expression, "returnByValue": True}, session=session)
        return [tuple(pair) for pair in json.loads(result["result"]["value"])]
    finally:
        pipe.close()
