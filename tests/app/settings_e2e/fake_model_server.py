"""A model download server for the settings cases: a manifest and the files
of one small snapshot on 127.0.0.1, the weights sent slowly enough that a
download shows its progress. Stops by itself after `lifetime` seconds (by
default as long as the case's session may last, so that a slow start of
the program under load does not outlast the server) or `max_requests`
requests."""
import hashlib
import http.server
import json
import os
import threading
import time


class FakeModelServer:
    def __init__(self, port, repo, weight_bytes=8 * 1024 * 1024, lifetime=None, max_requests=50):
        lifetime = lifetime or int(os.environ.get("SESSION_SECONDS", "140"))
        files = {"config.json": b"{}", "tokenizer.json": b"{}", "model.safetensors": b"w" * weight_bytes}
        manifest = {"repo": repo, "files": [{"name": n, "size": len(b), "sha256": hashlib.sha256(b).hexdigest()}
                                            for n, b in files.items()]}
        routes = {f"/{repo}/{n}": b for n, b in files.items()}
        routes[f"/{repo}/manifest.json"] = json.dumps(manifest).encode()
        served = {"count": 0}

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                served["count"] += 1
                if served["count"] > max_requests:
                    self.send_error(503)
                    return
                body = routes.get(self.path.split("?")[0])
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                for at in range(0, len(body), 64 * 1024):
                    self.wfile.write(body[at:at + 64 * 1024])
                    if len(body) > 1024 * 1024:
                        time.sleep(0.05)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.timer = threading.Timer(lifetime, self.server.shutdown)
        self.timer.daemon = True
        self.timer.start()

    def stop(self):
        self.timer.cancel()
        self.server.shutdown()
        self.server.server_close()
