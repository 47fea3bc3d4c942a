"""One stack check per frame in the assembly of a whole DOS program.

Each object's functions get their check when the object is compiled, after
the inlining within the object. The link's own inlining across objects then
carries a callee's check into its caller's body, where it checks a frame
that the caller's check at entry has already covered: the caller's frame is
made whole before its first instruction after the prologue. Those copies are
removed here; what runs below a check between two calls of it is the link's
stack measure's to bound (stack_measure.py), and it counts only a check at a
function's entry.

A check is a function's entry check when it comes before any label, jump,
call or return of the function: then it runs on every path, before anything
else can take stack. Every other call of it is one of the copies."""
import re

STACK_CHECK = "__cyg_profile_func_enter_bare"

_FUNCTION_TYPE = re.compile(r"^\s*\.type\s+([^,\s]+)\s*,\s*@function\s*$")
_LABEL = re.compile(r"^\s*([^\s:#]+):")
_ENDS_ENTRY = re.compile(r"^(call|j|ret|iret|loop|lcall|ljmp)")


def keep_entry_checks(lines):
    """The lines of an assembly file without the checks that are not at a
    function's entry, and how many were removed."""
    kept, removed = [], 0
    declared = set()
    in_function = at_entry = False
    for line in lines:
        text = line.split("#", 1)[0].strip()
        typed = _FUNCTION_TYPE.match(line)
        if typed:
            declared.add(typed.group(1))
            in_function = False
            kept.append(line)
            continue
        label = _LABEL.match(text) if text else None
        if label:
            name = label.group(1)
            if name in declared:
                in_function, at_entry = True, True
                declared.discard(name)
            elif name.startswith(".Lfunc_end"):
                in_function = False
            else:
                at_entry = False
            kept.append(line)
            continue
        if in_function and text and not text.startswith("."):
            words = text.split()
            if words == ["calll", STACK_CHECK]:
                if at_entry:
                    at_entry = False
                    kept.append(line)
                else:
                    removed += 1
                continue
            if _ENDS_ENTRY.match(words[0]):
                at_entry = False
        kept.append(line)
    return kept, removed
