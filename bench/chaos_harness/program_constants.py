"""The numbers the harness must agree on with the program, read from the program's own headers by
name at every run, so that they are never copied by hand.

A constant is found wherever it is declared in a header of the repository as
`constexpr <type> <Name> = <expression>;` (with `static` or `inline` in front or not). The
expression may use integer and decimal literals, `+ - * / % << >>`, brace casts such as
`qint64{48}` and other constants by name (qualified or not). A name that is missing, or declared
twice with different values, stops the run: the program has changed and this list must follow.
"""

import ast
import os
import re

# What the harness needs, by the name the program gives it, and the factor to the unit used here.
NAMES = {
    # A companion that takes nothing for this long while bytes wait for it is dropped.
    "stall_timeout": ("kStallTimeoutMs", 1e-3),
    # Serial output waiting beyond this stops the reading from the companion.
    "serial_backlog": ("kMaxSerialBacklog", 1),
    # What the data socket reads ahead of the decoding.
    "read_buffer": ("kReadBufferBytes", 1),
    # Text after the last marker kept for the next arrival, at most.
    "carry_over": ("kMaxCarryOver", 1),
    # A failing serial device is tried again this often.
    "retry_interval": ("kRetryIntervalMs", 1e-3),
    # How long a serial burst is given to complete before it is read.
    "settle": ("kSettleMs", 1e-3),
    # A connection that waits behind the served companion is closed if it has not said what it is
    # within this.
    "max_defer": ("kMaxDeferMs", 1e-3),
    # What the connections that ended may leave waiting for the line, all together; the rest is
    # dropped, and told.
    "waiting_rests": ("kMaxWaitingRestBytes", 1),
}

SKIPPED_FOLDERS = {".git", "tests", "fuzz", "bench", "packaging", "docs"}
DECLARATION = re.compile(
    r"\bconstexpr\s+(?:[\w:]+(?:<[^;=]*>)?\s+)+?(?P<name>[A-Za-z_]\w*)\s*=\s*"
    r"(?P<expr>[^;{]*(?:\{[^;}]*\}[^;{]*)*);")


class ConstantError(RuntimeError):
    pass


def repository_root():
    return os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def header_declarations(root):
    """{name: [(expression, file), ...]} of every constexpr name in the program's headers."""
    found = {}
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = [d for d in subfolders
                         if d not in SKIPPED_FOLDERS and not d.startswith("build")]
        for name in files:
            if not name.endswith(".h"):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = re.sub(r"//[^\n]*", "", f.read())
            for match in DECLARATION.finditer(text):
                found.setdefault(match.group("name"), []).append(
                    (" ".join(match.group("expr").split()), os.path.relpath(path, root)))
    return found


def to_python(expression):
    """The C++ expression as a Python one: brace casts become parentheses, `A::kB` becomes `kB`,
    literal suffixes and digit separators go."""
    text = re.sub(r"\b(?:[A-Za-z_]\w*::)*[A-Za-z_]\w*\s*\{([^{}]*)\}", r"(\1)", expression)
    text = re.sub(r"\b(?:[A-Za-z_]\w*::)+([A-Za-z_]\w*)", r"\1", text)
    text = re.sub(r"(?<=\d)'(?=\d)", "", text)
    return re.sub(r"\b(\d+(?:\.\d*)?)(?:[uU]?[lL]{0,2}|[lL]{1,2}[uU]|[fF])\b", r"\1", text)


OPERATORS = {ast.Add: lambda a, b: a + b, ast.Sub: lambda a, b: a - b,
             ast.Mult: lambda a, b: a * b, ast.Mod: lambda a, b: a % b,
             ast.Div: lambda a, b: a // b if isinstance(a, int) and isinstance(b, int) else a / b,
             ast.LShift: lambda a, b: a << b, ast.RShift: lambda a, b: a >> b}


class Reader:
    def __init__(self, root):
        self.root = root
        self.declarations = header_declarations(root)
        self.values = {}

    def value(self, name, seen=()):
        if name in self.values:
            return self.values[name]
        if name in seen:
            raise ConstantError(f"{name} is defined in terms of itself")
        found = self.declarations.get(name)
        if not found:
            raise ConstantError(f"no `constexpr ... {name} = ...;` in the headers under "
                                f"{self.root}: the program has changed; update NAMES in {__file__}")
        values = {self.evaluate(expression, name, seen + (name,)) for expression, _ in found}
        if len(values) > 1:
            raise ConstantError(f"{name} has different values in "
                                + ", ".join(f"{where} ({text})" for text, where in found))
        self.values[name] = values.pop()
        return self.values[name]

    def evaluate(self, expression, name, seen):
        try:
            tree = ast.parse(to_python(expression), mode="eval")
        except SyntaxError:
            raise ConstantError(f"cannot read {name} = {expression}") from None

        def walk(node):
            if isinstance(node, ast.Expression):
                return walk(node.body)
            if isinstance(node, ast.Constant) and isinstance(node.value, (int, float)):
                return node.value
            if isinstance(node, ast.BinOp) and type(node.op) in OPERATORS:
                return OPERATORS[type(node.op)](walk(node.left), walk(node.right))
            if isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.USub):
                return -walk(node.operand)
            if isinstance(node, ast.Name):
                return self.value(node.id, seen)
            raise ConstantError(f"cannot evaluate {name} = {expression}")
        return walk(tree)


def read(root=None):
    """{harness name: value in the harness's unit} for every entry of NAMES."""
    reader = Reader(root or repository_root())
    return {key: reader.value(name) * factor for key, (name, factor) in NAMES.items()}
