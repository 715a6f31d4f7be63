#!/usr/bin/env python3
"""Writes code_vectors.txt: known answers for the issuer-key ciphers, computed
here apart from the program with Python's `cryptography` package.

    python3 src/keys/testdata/make_vectors.py > src/keys/testdata/code_vectors.txt

Lines (hexadecimal in upper case):
    kcv    KEY KCV
    cbc    KEY PLAIN CIPHER                    (two-key Triple-DES, CBC, zero IV)
    digits KEY MASK IN OUT                     (the digit cipher)
    code   ISSUER_KEY CODE_KEY MASK DIGITS_FORMAT CODE_FORMAT KEY_ID U V W CODE
    fail   ISSUER_KEY CODE_KEY MASK DIGITS_FORMAT CODE_FORMAT KEY_ID U V W RESULT
"""

import random
import struct

from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
from cryptography.hazmat.primitives.ciphers import Cipher, modes


def encrypt(key, data):
    # Two-key Triple-DES is three-key Triple-DES with K3 = K1.
    full = key + key[:8]
    encryptor = Cipher(TripleDES(full), modes.CBC(bytes(8))).encryptor()
    return encryptor.update(data) + encryptor.finalize()


def kcv(key):
    return encrypt(key, bytes(8))[:3]


def digit_cipher(digits, key, mask):
    if len(digits) % 2 or not digits.isdigit() and digits:
        raise ValueError("odd or not digits")
    n = len(digits) // 2
    m = 10 ** n
    left = int(digits[:n] or "0")
    right = int(digits[n:] or "0")
    for _ in range(24):
        block = struct.pack("<II", (right & 0xFFFFFFFF) ^ mask, right >> 32)
        f = struct.unpack("<Q", encrypt(key, block))[0]
        array = [(left // 10 ** i) % 10 for i in range(n)]
        d = f // m
        i = 0
        while d != 0 and i < n:
            j = d % n
            array[i], array[j] = array[j], array[i]
            d //= n
            i += 1
        shuffled = sum(digit * 10 ** i for i, digit in enumerate(array))
        left, right = right, ((f % m) + shuffled) % m
    if n == 0:
        return ""
    return "%0*d%0*d" % (n, left, n, right)


def code(issuer_key, code_key, mask, digits_format, code_format, key_id, u, v, w):
    s = digits_format % (u, key_id, w, v)
    if not 2 <= len(s) <= 12:
        return None, 13
    try:
        encrypted = digit_cipher(s[2:], issuer_key, mask)
        t = digit_cipher(code_format % (u, key_id, encrypted), code_key, mask)
    except ValueError:
        return None, 19
    return t[:3] + t[-4:], 0


def hexu(data):
    return data.hex().upper()


def main():
    rng = random.Random(20261213)
    keys = [bytes(rng.getrandbits(8) for _ in range(16)) for _ in range(6)]
    keys.append(bytes.fromhex("0123456789ABCDEFFEDCBA9876543210"))
    for key in keys:
        print("kcv", hexu(key), hexu(kcv(key)))
    for key, size in zip(keys, (8, 16, 24, 32)):
        plain = bytes(rng.getrandbits(8) for _ in range(size))
        print("cbc", hexu(key), hexu(plain), hexu(encrypt(key, plain)))

    masks = [0, 0xFFFFFFFF, 0xBFAE297A, rng.getrandbits(32)]
    for length in (2, 4, 6, 8, 10, 12, 14, 20, 30, 36, 38):
        for key, mask in ((keys[length % 6], masks[length % 4]), (keys[6], 0xBFAE297A)):
            digits = "".join(rng.choice("0123456789") for _ in range(length))
            print("digits", hexu(key), "%08X" % mask, digits, digit_cipher(digits, key, mask))
    # The largest halves: 19 nines each side, and all zeros.
    for digits in ("9" * 38, "0" * 38, "0" * 12, "9" * 2):
        print("digits", hexu(keys[6]), "BFAE297A", digits, digit_cipher(digits, keys[6], 0xBFAE297A))

    default_code_key = bytes.fromhex("BDA16F6B691194C27D7B5845552AD97F")
    formats = [
        ("%02d%02d%04d%04d", "%02d%02d%s"),  # the repository's defaults
        ("%d%d%d%d", "%02d%d%s"),
        ("%03d%03d%03d%03d", "%d%03d%s"),
    ]
    cases = [
        (1, 1, 2, 3), (7, 12, 4321, 9876), (99, 99, 9999, 9999), (0, 0, 0, 0),
        (45, 3, 1, 2500), (10, 77, 31, 8000),
    ]
    for digits_format, code_format in formats:
        for key_id, u, v, w in cases:
            for issuer_key, code_key, mask in ((keys[0], default_code_key, 0xBFAE297A),
                                               (keys[1], keys[2], masks[3])):
                result, error = code(issuer_key, code_key, mask, digits_format, code_format,
                                     key_id, u, v, w)
                kind = "code" if error == 0 else "fail"
                print(kind, hexu(issuer_key), hexu(code_key), "%08X" % mask, digits_format,
                      code_format, key_id, u, v, w, result if error == 0 else error)
    # An odd number of digits (19), too many (13).
    for digits_format, code_format, key_id, u, v, w in (
            ("%02d%02d%04d%03d", "%02d%02d%s", 5, 12, 345, 6789),
            ("%02d%02d%04d%04d", "%02d%02d%s", 5, 123, 345, 6789),
            ("%02d%02d%02d%02d", "%d%d%s", 5, 12, 34, 56)):
        result, error = code(keys[0], default_code_key, 0xBFAE297A, digits_format, code_format,
                             key_id, u, v, w)
        kind = "code" if error == 0 else "fail"
        print(kind, hexu(keys[0]), hexu(default_code_key), "BFAE297A", digits_format, code_format,
              key_id, u, v, w, result if error == 0 else error)


if __name__ == "__main__":
    main()
