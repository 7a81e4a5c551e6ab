#!/usr/bin/env python3
"""Builds the seven served files of the front-end into one output folder.

The ES modules under src/ are joined into the one script bundle in import
order (imports dropped, `export` keywords removed; top-level names must be
unique across modules). The entry page gets its Content-Security-Policy with
the hashes of its inline style and inline script. The logos are drawn here.
"""
import base64
import hashlib
import re
import shutil
import sys
from pathlib import Path

import make_logo

BUNDLE = "assets/index-CvyUjejh.js"
STYLES = "assets/index-CNoWgwyT.css"

IMPORT_RE = re.compile(r"^import\s+(?:[\s\S]*?)\s+from\s+'(\./[^']+)';\s*$", re.M)
EXPORT_RE = re.compile(r"^export\s+(?=(?:async\s+)?function|const|let|class)", re.M)
TOP_NAME_RE = re.compile(r"^(?:async\s+)?(?:function\*?|const|let|class)\s+([A-Za-z_$][\w$]*)", re.M)


def bundle(src_dir: Path, entry: str) -> str:
    order, seen = [], set()

    def visit(name: str, stack: tuple):
        if name in seen:
            return
        if name in stack:
            raise SystemExit(f"import cycle: {' -> '.join(stack + (name,))}")
        text = (src_dir / name).read_text(encoding="utf-8")
        for dep in IMPORT_RE.findall(text):
            visit(dep[2:], stack + (name,))
        seen.add(name)
        order.append((name, text))

    visit(entry, ())
    names = {}
    parts = []
    for name, text in order:
        if re.search(r"^import\b", IMPORT_RE.sub("", text), re.M):
            raise SystemExit(f"{name}: unsupported import form")
        body = EXPORT_RE.sub("", IMPORT_RE.sub("", text))
        if re.search(r"^export\b", body, re.M):
            raise SystemExit(f"{name}: unsupported export form")
        for top in TOP_NAME_RE.findall(body):
            if top in names:
                raise SystemExit(f"top-level name {top} in both {names[top]} and {name}")
            names[top] = name
        parts.append(f"// ---- {name}\n{body.strip()}\n")
    return "\n".join(parts)


def csp_hash(text: str) -> str:
    digest = hashlib.sha256(text.encode("utf-8")).digest()
    return "'sha256-" + base64.b64encode(digest).decode("ascii") + "'"


def entry_page(template: str) -> str:
    style = re.search(r"<style>([\s\S]*?)</style>", template).group(1)
    scripts = re.findall(r"<script>([\s\S]*?)</script>", template)
    csp = "; ".join([
        "default-src 'self'",
        "script-src 'self' " + " ".join(csp_hash(s) for s in scripts),
        "style-src 'self' " + csp_hash(style),
        "img-src 'self'",
        "font-src 'self'",
        # The one address the page may fetch: the shell's bridge.
        "connect-src vantrel://localhost/bridge",
        "object-src 'none'",
        "base-uri 'none'",
        "form-action 'none'",
    ])
    return template.replace("@CSP@", csp)


SVG_A = """<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32"><rect width="32" height="32" rx="7" fill="#12100e"/><g fill="#fff"><ellipse cx="16" cy="20" rx="6.5" ry="5.5"/><ellipse cx="8.6" cy="12.6" rx="2.4" ry="3.2"/><ellipse cx="12.8" cy="8.6" rx="2.4" ry="3.2"/><ellipse cx="19.2" cy="8.6" rx="2.4" ry="3.2"/><ellipse cx="23.4" cy="12.6" rx="2.4" ry="3.2"/></g></svg>
"""
SVG_B = """<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32"><rect width="32" height="32" rx="7" fill="#1b6f4f"/><g fill="#fff"><ellipse cx="16" cy="20" rx="6.5" ry="5.5"/><ellipse cx="8.6" cy="12.6" rx="2.4" ry="3.2"/><ellipse cx="12.8" cy="8.6" rx="2.4" ry="3.2"/><ellipse cx="19.2" cy="8.6" rx="2.4" ry="3.2"/><ellipse cx="23.4" cy="12.6" rx="2.4" ry="3.2"/></g></svg>
"""


def main() -> None:
    if len(sys.argv) != 3:
        raise SystemExit("usage: build_dist.py FRONTEND_DIR OUT_DIR")
    root, out = Path(sys.argv[1]), Path(sys.argv[2])
    (out / "assets").mkdir(parents=True, exist_ok=True)
    for stale in (out / "assets").iterdir():
        if stale.name not in (Path(BUNDLE).name, Path(STYLES).name):
            stale.unlink()
    (out / BUNDLE).write_text(bundle(root / "src", "main.js"), encoding="utf-8")
    shutil.copyfile(root / "styles" / "index.css", out / STYLES)
    (out / "index.html").write_text(entry_page((root / "index.html").read_text(encoding="utf-8")), encoding="utf-8")
    (out / "logo-black.png").write_bytes(make_logo.png((0x12, 0x10, 0x0E)))
    (out / "logo-green.png").write_bytes(make_logo.png((0x1B, 0x6F, 0x4F)))
    (out / "paw-dark.svg").write_text(SVG_A, encoding="utf-8")
    (out / "paw-green.svg").write_text(SVG_B, encoding="utf-8")


if __name__ == "__main__":
    main()
