# tests/nitf/tre_fixtures.py
#
# TRE data packed from velkor's own table (nitf/tre_definitions.cpp): every
# field filled with a value of its width, each repeated group given a small
# count, each condition's field set so that the group it guards is present.
# The bytes are only input: what they decode to is GDAL's to say, not this
# packer's.
# Easy to get wrong: a field that is a count or a width is numeric and is
# written before the group it governs, so its value is chosen from what the
# rest of the definition needs, before packing starts. Binary fields (u, f)
# make the data bytes that are not text.
import pathlib
import re
import struct

TABLE = pathlib.Path(__file__).resolve().parents[2] / "nitf" / "tre_definitions.cpp"


def _items(lines, at):
    """Parses lines from `at` up to END (or a TRE line); returns (items, next index)."""
    items = []
    while at < len(lines):
        t = lines[at]
        if t[0] in ("TRE", "END"):
            return items, at
        if t[0] == "REFUSE":
            items.append(("refuse",))
        elif t[0] == "WIDTHS":
            items.append(("widths", dict(pair.split("=") for pair in t[1:])))
        elif t[0] == "LOOP":
            body, at = _items(lines, at + 1)
            items.append(("loop", t[1], t[2], body))
        elif t[0] == "IF" and t[2] == "&":
            body, at = _items(lines, at + 1)
            items.append(("bits", t[1], int(t[3], 16), body))
        elif t[0] == "IF":
            body, at = _items(lines, at + 1)
            values = ["" if v == '""' else v for v in t[3].split("|")]
            items.append(("if", t[1], t[2] == "!=", values, body))
        else:
            items.append(("field", t[0], t[1], t[2] if len(t) > 2 else ""))
        at += 1
    return items, at


def definitions():
    """{tag: items} from the table text."""
    text = TABLE.read_text()
    body = text[text.index('R"TABLE(') + 8:text.index(')TABLE"')]
    lines = [re.sub(r"#.*", "", line).split() for line in body.splitlines()]
    lines = [t for t in lines if t]
    out, at = {}, 0
    while at < len(lines):
        assert lines[at][0] == "TRE", lines[at]
        tag = lines[at][1]
        out[tag], at = _items(lines, at + 1)
    return out


NAME = r"[A-Za-z0-9_.\[\]]+"


def _field(name):
    """The field a name reads: LOOP[OUTER].FIELD reads FIELD (the packer gives
    every instance of a count the same value)."""
    return name.rsplit(".", 1)[-1]


def _names(expression):
    return [_field(n) for n in re.findall(NAME, expression) if not n.isdigit()]


def _evaluate(expression, values):
    """An expression of the table (+ - * / and parentheses) with the values read."""
    python = re.sub(NAME, lambda m: m.group(0) if m.group(0).isdigit() else str(int(values[_field(m.group(0))])),
                    expression)
    return eval(python.replace("/", "//"), {"__builtins__": {}})


ALL_BITS = "all bits"
FIRST_KEY = "the first key of WIDTHS"


def _widths(items):
    """The widths by key (WIDTHS lines) of a definition's level."""
    out = {}
    for item in items:
        if item[0] == "widths":
            out.update(item[1])
    return out


def _chosen(items, chosen, conditions=False):
    """Values for the fields counts, widths and conditions name: counts and
    widths first (a count a condition also tests stays a number), then the
    values that make each condition hold (every bit of a bit mask)."""
    for item in items:
        if item[0] == "loop":
            if not conditions:
                for factor in _names(item[2]):
                    chosen.setdefault(factor, 2)
            _chosen(item[3], chosen, conditions)
        elif item[0] == "bits":
            if conditions:
                chosen.setdefault(item[1], ALL_BITS)
            _chosen(item[3], chosen, conditions)
        elif item[0] == "if":
            if conditions and not any(inner[0] == "refuse" for inner in item[4]):
                chosen.setdefault(item[1], "M" if item[2] else item[3][0])
            _chosen(item[4], chosen, conditions)
        elif item[0] == "field" and not conditions and item[2].startswith("by:"):
            chosen.setdefault(item[2][3:], FIRST_KEY)
        elif item[0] == "field" and not conditions and not item[2].isdigit() and item[2] != "*":
            # The first name 3, the others 1: a width of 3 bytes for a product.
            for k, factor in enumerate(_names(item[2])):
                chosen.setdefault(factor, 3 if k == 0 else 1)
    return chosen


def _filler(serial, width):
    """A value of `width` bytes unlike its neighbours; some shorter than
    their field (trailing blanks), some with a leading blank."""
    letters = "ABCDEFGHJKLMNPQRSTUVWXYZ"
    word = f"{letters[serial % len(letters)]}{serial}"
    text = (word * (width // len(word) + 1))[:width]
    if serial % 3 == 2 and width > 2:
        text = text[:width // 2]
    elif serial % 5 == 4 and width > 1:
        text = " " + text[:-1]
    return text.ljust(width)


def pack(tag, rest_bytes=7, counts=None):
    """The data of one valid `tag` TRE, as bytes; `counts` gives chosen
    values of count fields (2 when not given)."""
    items = definitions()[tag]
    widths = _widths(items)
    chosen = _chosen(items, _chosen(items, dict(counts or {})), conditions=True)
    chosen = {k: next(iter(widths)) if v == FIRST_KEY else v for k, v in chosen.items()}
    values, serial = {}, [0]

    def walk(items):
        out = b""
        for item in items:
            if item[0] == "field":
                name, width, encoding = item[1], item[2], item[3]
                if width == "*":
                    width = rest_bytes
                elif width.startswith("by:"):
                    width = widths[values[width[3:]]]
                elif not width.isdigit():
                    width = _evaluate(width, values)
                width = int(width)
                serial[0] += 1
                if encoding == "u":
                    number = chosen.get(name, serial[0] % 200)
                    number = (1 << (8 * width)) - 1 if number == ALL_BITS else int(number)
                    values[name] = str(number)
                    out += number.to_bytes(width, "big")
                    continue
                if encoding == "f":
                    number = chosen.get(name, serial[0] + 0.25)
                    values[name] = str(number)
                    out += struct.pack(">f" if width == 4 else ">d", float(number))
                    continue
                if name in chosen:
                    value = str(chosen[name])
                    value = value.zfill(width) if value.isdigit() else value.ljust(width)
                else:
                    value = _filler(serial[0], width)
                values[name] = value.strip()
                out += value.encode()
            elif item[0] == "loop":
                count = _evaluate(item[2], values)
                for _ in range(count):
                    out += walk(item[3])
            elif item[0] == "widths":
                pass
            elif item[0] == "refuse":
                raise ValueError(f"{tag}: the counts chosen reach a part velkor refuses")
            elif item[0] == "bits":
                if int(values[item[1]]) & item[2]:
                    out += walk(item[3])
            else:
                present = (values[item[1]] in item[3]) != item[2]
                if present:
                    out += walk(item[4])
        return out

    return walk(items)
