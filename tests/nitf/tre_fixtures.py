# tests/nitf/tre_fixtures.py
#
# TRE data packed from velkor's own table (nitf/tre_definitions.cpp): every
# field filled with a value of its width, each repeated group given a small
# count, each condition's field set so that the group it guards is present.
# The bytes are only input: what they decode to is GDAL's to say, not this
# packer's.
# Easy to get wrong: a field that is a count or a width is numeric and is
# written before the group it governs, so its value is chosen from what the
# rest of the definition needs, before packing starts.
import pathlib
import re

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
        elif t[0] == "LOOP":
            body, at = _items(lines, at + 1)
            items.append(("loop", t[1], t[2], body))
        elif t[0] == "IF":
            body, at = _items(lines, at + 1)
            values = ["" if v == '""' else v for v in t[3].split("|")]
            items.append(("if", t[1], t[2] == "!=", values, body))
        else:
            items.append(("field", t[0], t[1]))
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


def _chosen(items, chosen, conditions=False):
    """Values for the fields counts, widths and conditions name: counts and
    widths first (a count a condition also tests stays a number), then the
    values that make each condition hold."""
    for item in items:
        if item[0] == "loop":
            if not conditions:
                for factor in item[2].split("*"):
                    if not factor.isdigit():
                        chosen.setdefault(factor, 2)
            _chosen(item[3], chosen, conditions)
        elif item[0] == "if":
            if conditions and not any(inner[0] == "refuse" for inner in item[4]):
                chosen.setdefault(item[1], "M" if item[2] else item[3][0])
            _chosen(item[4], chosen, conditions)
        elif item[0] == "field" and not conditions and not item[2].isdigit() and item[2] != "*":
            # The first factor 3, the others 1: a width of 3 bytes.
            for k, factor in enumerate(item[2].split("*")):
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
    chosen = _chosen(items, _chosen(items, dict(counts or {})), conditions=True)
    values, serial = {}, [0]

    def walk(items):
        out = b""
        for item in items:
            if item[0] == "field":
                name, width = item[1], item[2]
                if width == "*":
                    width = rest_bytes
                elif not width.isdigit():
                    width = 1
                    for factor in item[2].split("*"):
                        width *= int(factor) if factor.isdigit() else int(values[factor])
                width = int(width)
                serial[0] += 1
                if name in chosen:
                    value = str(chosen[name])
                    value = value.zfill(width) if value.isdigit() else value.ljust(width)
                else:
                    value = _filler(serial[0], width)
                values[name] = value.strip()
                out += value.encode()
            elif item[0] == "loop":
                count = 1
                for factor in item[2].split("*"):
                    count *= int(factor) if factor.isdigit() else int(values[factor])
                for _ in range(count):
                    out += walk(item[3])
            elif item[0] == "refuse":
                raise ValueError(f"{tag}: the counts chosen reach a part velkor refuses")
            else:
                present = (values[item[1]] in item[3]) != item[2]
                if present:
                    out += walk(item[4])
        return out

    return walk(items)
