#!/usr/bin/env python3
"""The DOS link's checks find what they look for in programs made to have
it, so that a check that passes the real programs is known to look.

    link_checks_test.py CLANG LD.LLD"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "scripts", "dos"))

import address_check  # noqa: E402
import entry_checks  # noqa: E402
import exe  # noqa: E402
import stack_measure  # noqa: E402

CLANG, LLD = sys.argv[1], sys.argv[2]


def linked(source, work, entry, defines=()):
    base = os.path.join(work, os.path.basename(source) + "".join(defines))
    subprocess.run([CLANG, "--target=i386-pc-linux-code16", "-march=i386", *defines, "-c", source, "-o", base + ".o"],
                   check=True)
    subprocess.run([LLD, "-m", "elf_i386", "-e", entry, "-o", base + ".elf", base + ".o"], check=True)
    return base + ".elf"


class LinkChecks(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()

    def test_a_16_bit_address_computation_is_found(self):
        elf = linked(os.path.join(here, "address16.S"), self.work, "wrong")
        found = address_check.sixteen_bit_address_computations(elf)
        self.assertEqual(len(found), 1, found)
        self.assertIn("in wrong: lea", found[0])

    def test_a_chain_too_deep_below_the_check_is_found(self):
        for defines in ((), ("-DPOINTER",), ("-DCONDITIONAL",)):
            with self.subTest(call=defines[0] if defines else "direct"):
                elf = linked(os.path.join(here, "unchecked.S"), self.work, "checked", defines)
                worst, chain, problems = stack_measure.unchecked_stack(elf)
                self.assertEqual(worst, 604)
                self.assertEqual(chain, ["checked", "deep"])
                self.assertEqual(problems, [])

    def test_a_check_is_kept_only_at_the_entry_of_a_function_that_calls_and_called_near(self):
        check, near = "\tcalll\t__cyg_profile_func_enter_bare", "\tcallw\t__cyg_profile_func_enter_bare"

        def function(name, *body):
            return [f"\t.type\t{name},@function", f"{name}:", *body, f".Lfunc_end_{name}:"]

        cases = [
            # name, body, the body kept
            ("copies_inlined",
             ["\tpushl\t%ebx", "\tsubl\t$8, %esp", check, "\tmovl\t%eax, %ebx", check + "  # a callee's, inlined",
              "\tcalll\tother", ".LBB0_1:", check, "\tjne\t.LBB0_1", check, "\tretl"],
             ["\tpushl\t%ebx", "\tsubl\t$8, %esp", near, "\tmovl\t%eax, %ebx", "\tcalll\tother", ".LBB0_1:",
              "\tjne\t.LBB0_1", "\tretl"]),
            ("branches_first",
             ["\ttestl\t%eax, %eax", "\tje\t.LBB1_2", check, "\tcalll\tother", ".LBB1_2:", "\tretl"],
             ["\ttestl\t%eax, %eax", "\tje\t.LBB1_2", "\tcalll\tother", ".LBB1_2:", "\tretl"]),
            ("calls_first", ["\tcalll\tother", check, "\tretl"], ["\tcalll\tother", "\tretl"]),
            ("leaf",
             ["\tsubl\t$8, %esp", check, "\tjne\t.LBB3_1", "\tjmpl\t*.LJTI3_0(,%eax,4)", ".LBB3_1:", "\tretl"],
             ["\tsubl\t$8, %esp", "\tjne\t.LBB3_1", "\tjmpl\t*.LJTI3_0(,%eax,4)", ".LBB3_1:", "\tretl"]),
            ("empty", ["\tjmp\t__cyg_profile_func_enter_bare  # TAILCALL"], ["\tretl"]),
            ("tail_calls", ["\tpushl\t%ebx", check, "\tpopl\t%ebx", "\tjmp\tother"],
             ["\tpushl\t%ebx", near, "\tpopl\t%ebx", "\tjmp\tother"]),
            ("tail_calls_if", [check, "\ttestl\t%eax, %eax", "\tjne\tother", "\tretl"],
             [near, "\ttestl\t%eax, %eax", "\tjne\tother", "\tretl"]),
            ("calls_by_pointer", [check, "\tjmpl\t*%ecx"], [near, "\tjmpl\t*%ecx"]),
            # A copy called last on one path only: a return on that path.
            ("copy_tail_called_if",
             [check, "\tcmpl\t$0, v", "\tjne\t__cyg_profile_func_enter_bare  # TAILCALL", "\tretl"],
             ["\tcmpl\t$0, v", "\tjne\t.Lcheck_copy_return0", "\tretl", ".Lcheck_copy_return0:", "\tretl"]),
        ]
        for name, body, body_kept in cases:
            with self.subTest(function=name):
                kept, removed = entry_checks.keep_entry_checks(function(name, *body))
                self.assertEqual(kept, function(name, *body_kept))
                self.assertEqual(removed, sum("__cyg_profile" in line for line in body)
                                 - sum("__cyg_profile" in line for line in body_kept))

    def test_a_call_of_the_check_other_than_near_is_refused(self):
        elf = linked(os.path.join(here, "unchecked.S"), self.work, "checked", ("-DFAR_CHECK",))
        _, _, problems = stack_measure.unchecked_stack(elf)
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("checked calls the stack check other than near", problems[0])

    def test_the_header_asks_for_a_whole_data_segment(self):
        image = bytes(100)
        written = exe.exe_bytes(image, code_paragraphs=4)
        fields = struct.unpack("<2sHHHHHHHHHHHHH", written[:28])
        self.assertEqual(fields[0], b"MZ")
        self.assertEqual(fields[1] + (fields[2] - 1) * 512, 32 + len(image))
        image_paragraphs = (len(image) + 15) // 16
        self.assertEqual(fields[5], 4 + 0x1000 - image_paragraphs)
        self.assertEqual(fields[5], fields[6])
        self.assertEqual((fields[7], fields[8]), (4, 0xFFFE))
        self.assertEqual(written[32:], image)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
