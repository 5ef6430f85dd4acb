# SPDX-License-Identifier: GPL-3.0-or-later
"""The JSON vst3scan-folders writes, read strictly and checked against its published schema
(doc/vst3scan-folders.schema.json) by a real validator: Debian's python3-jsonschema, run by Debian's
own python3, as the suites may run under another Python that cannot import Debian's packages.

The check is stricter than the schema a reader gets: every object the schema describes is closed,
so that a member the program writes and the schema does not name fails too, and the two cannot
drift apart in either direction."""

import json
import os
import subprocess

SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "doc", "vst3scan-folders.schema.json")

# Debian's python3, which python3-jsonschema (scripts/install-deps test) is installed for.
SYSTEM_PYTHON = "/usr/bin/python3"

VALIDATOR = r'''
import json
import sys

import jsonschema


def closed(schema):
    """The schema with unevaluatedProperties false in every object schema that names properties,
    but those only reached through allOf, whose members the schema that holds them completes."""
    def walk(node, found):
        if isinstance(node, dict):
            for key, value in node.items():
                if key == "allOf":
                    found.update(part["$ref"] for part in value if "$ref" in part)
                walk(value, found)
        elif isinstance(node, list):
            for value in node:
                walk(value, found)
        return found

    parts = {ref.rsplit("/", 1)[1] for ref in walk(schema, set())}

    def close(node, name=None):
        """name: the definition's, for a definition under $defs."""
        if isinstance(node, dict):
            node = {key: ({part: close(value[part], part) for part in value} if key == "$defs" else close(value))
                    for key, value in node.items()}
            if "properties" in node and name not in parts:
                node["unevaluatedProperties"] = False
            return node
        if isinstance(node, list):
            return [close(value) for value in node]
        return node

    return close(schema)


with open(sys.argv[1], encoding="utf-8") as f:
    schema = json.load(f)
jsonschema.Draft202012Validator.check_schema(schema)
schema = closed(schema)

errors = []
for item in json.load(sys.stdin):
    definition = item["definition"]
    part = schema if definition is None else {"$schema": schema["$schema"], "$defs": schema["$defs"],
                                              "$ref": "#/$defs/" + definition}
    validator = jsonschema.Draft202012Validator(part)
    errors.append(sorted(f"{'/'.join(map(str, e.absolute_path))}: {e.message}" for e in validator.iter_errors(item["instance"])))
json.dump(errors, sys.stdout)
'''


def parse_json(data):
    """The JSON text in these bytes: strict UTF-8, and JSON as RFC 8259 has it (no NaN, no Infinity)."""
    def refuse(constant):
        raise ValueError(f"{constant} is not JSON")
    return json.loads(data.decode("utf-8"), parse_constant=refuse)


def schema_errors(instances, definition=None):
    """For each instance (parsed JSON), what the validator finds wrong with it as the document, or as
    the schema's definition of that name ("progressLine"); an empty list for each that is valid."""
    if not os.access(SYSTEM_PYTHON, os.X_OK):
        raise AssertionError(f"{SYSTEM_PYTHON} is missing: scripts/install-deps test installs it with python3-jsonschema")
    request = json.dumps([{"definition": definition, "instance": instance} for instance in instances])
    completed = subprocess.run([SYSTEM_PYTHON, "-c", VALIDATOR, SCHEMA], input=request.encode(), capture_output=True,
                               timeout=60)
    if completed.returncode != 0:
        raise AssertionError("the schema validator failed (python3-jsonschema is installed by scripts/install-deps test): "
                             + completed.stderr.decode(errors="replace"))
    return json.loads(completed.stdout)


class SchemaChecks:
    """For a unittest.TestCase: the document and progress lines read and validated."""

    def assertValid(self, instances, definition=None):
        errors = schema_errors(instances, definition)
        self.assertEqual(errors, [[] for _ in instances], f"not valid as {definition or 'the document'}")

    def document(self, data):
        """The document in these bytes, which must be valid against the schema."""
        document = parse_json(data)
        self.assertValid([document])
        return document

    def progress_lines(self, data):
        """Standard error of --progress json: one object a line, each valid against the schema."""
        text = data.decode("utf-8")
        self.assertTrue(text.endswith("\n"), text)
        lines = [parse_json(line.encode()) for line in text.split("\n")[:-1]]
        self.assertValid(lines, "progressLine")
        return lines
