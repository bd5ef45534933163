#!/usr/bin/python3
"""Renders a checkpoint's chat template with jinja2, as the Python
libraries do, for the C++ chat framing to be compared against.

usage: render_chat.py TOKENIZER_CONFIG MESSAGES_JSON [enable_thinking]
"""
import json
import sys

import jinja2


def main():
    with open(sys.argv[1]) as f:
        template = json.load(f)["chat_template"]
    with open(sys.argv[2]) as f:
        messages = json.load(f)
    context = {}
    if len(sys.argv) > 3:
        context["enable_thinking"] = sys.argv[3] == "true"
    environment = jinja2.Environment(trim_blocks=True, lstrip_blocks=True, extensions=["jinja2.ext.loopcontrols"])
    sys.stdout.write(environment.from_string(template).render(messages=messages, add_generation_prompt=True, **context))


if __name__ == "__main__":
    main()
