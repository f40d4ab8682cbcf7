"""The table of readers of untrusted input, shared by the property, thread and leak tests.

A reader is one public function that takes data a caller may have received from anyone. Each
row of READERS says how to call it, how to make valid inputs (with the answer they must give),
how to make hostile ones, and which exceptions it may raise for them. To cover a new reader,
add a row; test_properties, test_threads and test_leaks pick it up.

Hostile inputs are of two kinds: arbitrary arguments, and valid ones with one untrusted
argument mutated (bits flipped, cut short, lengthened, bytes inserted, header fields set to
boundary values, and for JSON records members swapped, dropped or replaced). Where a row has a
`model` (a reference written in Python from the documented rules), every hostile outcome must
equal the model's outcome, exception type and message included.

Cost: a row whose calls load an RSA private key (about 40 ms at 2048 bits, 250 ms at 4096, on
every call) is `slow`: it gets a small `budget` of examples, the thread test replays few of its
inputs and the leak test none (test_leaks has rows of its own for those paths, on a 2048-bit
key). Rows of the post-quantum family run against the binding double (oqs_double), which the
tests install as sys.modules['oqs'] for the whole module (the `oqs_binding` fixture).
"""
from __future__ import annotations

import base64
import binascii
import hashlib
import hmac
import json
import os
import struct
from dataclasses import dataclass
from typing import Any, Callable

from cryptography.exceptions import InvalidSignature, InvalidTag
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
from cryptography.hazmat.primitives.serialization import load_pem_private_key, load_pem_public_key
from hypothesis import strategies as st

import oqs_double
import rsa_support
from quantum_support import keypair as quantum_keypair
from quantum_support import sig_keypair as quantum_sig_keypair
from rsa_support import OAEP, PSS
from velmor._internal.keys import convert_key
from velmor.aes import core as aes
from velmor.errors import (DecryptionError, InvalidInputError, QuantumOperationError,
                           VelMorError)
from velmor.hybrid import core as hybrid
from velmor.password import core as password
from velmor.quantum import core as quantum
from velmor.rsa import core as rsa

NOT_GCM = ("AES decryption failed: data is not valid AES-GCM (legacy AES-CBC+HMAC not yet "
           "supported, or wrong key/tampered data).")
# Records made here use tiny counts so that thousands of verifications stay cheap.
LOW_ITERATIONS = st.integers(1, 3)


@dataclass(frozen=True)
class Case:
    args: tuple
    expected: Any


@dataclass(frozen=True)
class Reader:
    name: str
    call: Callable[..., Any]
    valid: st.SearchStrategy[Case]            # inputs with the answer they must give
    arbitrary: st.SearchStrategy[tuple]       # argument tuples from nowhere
    raises: tuple[type[BaseException], ...]   # all a hostile input may raise
    untrusted: int | tuple[int, ...] = 0      # the argument(s) that mutations change
    mutators: tuple | dict = ()               # mutators of the untrusted argument (by index)
    model: Callable[..., Any] | None = None   # reference: returns the value or raises
    result_type: type | tuple = object        # every value returned has this type
    authenticated: bool = False               # a mutated input opens to the original or fails
    unforgeable: bool = False                 # a mutated input never answers True
    coroutine: Callable[..., Any] | None = None  # the awaitable form, if any
    examples: tuple = ()                      # hostile argument tuples always tried
    budget: int | None = None                 # examples of each property (None: the default)
    slow: bool = False                        # every call loads an RSA private key


# ---------------------------------------------------------------------------------------------
# Outcomes

def outcome(fn, *args):
    """('value', v) or ('raise', type, message) of one call; only Exception is caught."""
    try:
        return ("value", fn(*args))
    except Exception as e:  # noqa: BLE001 - the point is to see every kind
        return ("raise", type(e), str(e))


# ---------------------------------------------------------------------------------------------
# Mutations. Each takes a draw function and a value and returns a value that differs from it.

def _flip(draw, data: bytes) -> bytes:
    if not data:
        return b"\x00"
    out = bytearray(data)
    for _ in range(draw(st.integers(1, 3))):
        i = draw(st.integers(0, len(out) - 1))
        out[i] ^= 1 << draw(st.integers(0, 7))
    return bytes(out) if bytes(out) != data else data + b"\x00"


def _truncate(draw, data: bytes) -> bytes:
    if not data:
        return b"\x00"
    cut = draw(st.integers(0, len(data) - 1))
    return data[:cut] if draw(st.booleans()) else data[len(data) - cut:]


def _extend(draw, data: bytes) -> bytes:
    extra = draw(st.binary(min_size=1, max_size=32))
    return data + extra if draw(st.booleans()) else extra + data


def _insert(draw, data: bytes) -> bytes:
    # At most two bytes, so a digit string in a record grows by two digits at most.
    at = draw(st.integers(0, len(data)))
    return data[:at] + draw(st.binary(min_size=1, max_size=2)) + data[at:]


BYTE_MUTATIONS = (_flip, _truncate, _extend, _insert)


def _on_text(mutation):
    """A byte mutation applied to the UTF-8 form of a text (invalid bytes become U+FFFD)."""
    def mutate(draw, text: str) -> str:
        return mutation(draw, text.encode("utf-8")).decode("utf-8", "replace")
    mutate.__name__ = f"text{mutation.__name__}"
    return mutate


def _inside_base64(mutation):
    """A byte mutation of the blob that a Base64 text carries, encoded again."""
    def mutate(draw, text: str) -> str:
        return base64.b64encode(mutation(draw, base64.b64decode(text))).decode("ascii")
    mutate.__name__ = f"b64{mutation.__name__}"
    return mutate


# JSON records: the paths a reader looks at, and the values put there.
_JSON = st.recursive(
    st.none() | st.booleans() | st.integers(-2**70, 2**70) | st.floats(allow_nan=True)
    | st.text(max_size=12),
    lambda inner: st.lists(inner, max_size=3) | st.dictionaries(st.text(max_size=8), inner, max_size=3),
    max_leaves=6)
# Iteration counts a hostile record may state: cheap ones, ones past the bound, and non-numbers.
_COUNTS = (st.integers(-3, 40) | st.integers(password.MAX_ITERATIONS + 1, 10**40)
           | st.sampled_from(["2", " 3 ", "abc", "1e3", "", "0x10", "Infinity"])
           | st.sampled_from([float("inf"), float("-inf"), float("nan"), 2.5, 1e300]) | _JSON)
_PATHS = [("salt",), ("hash",), ("parameters",), ("version",), ("algorithm",), ("createdUtc",),
          ("parameters", "iterations"), ("parameters", "outputLength"),
          ("parameters", "hashAlgorithm"), ("parameters", "saltLength")]


def _locate(obj, path):
    for key in path[:-1]:
        obj = obj.get(key) if isinstance(obj, dict) else None
    return obj if isinstance(obj, dict) else None


def _json_edit(draw, text: str) -> str:
    obj = json.loads(text)
    kind = draw(st.sampled_from(["swap", "drop", "replace", "count", "wrap"]))
    if kind == "swap":
        a, b = draw(st.lists(st.sampled_from(_PATHS), min_size=2, max_size=2, unique=True))
        pa, pb = _locate(obj, a), _locate(obj, b)
        if pa is not None and pb is not None and a[-1] in pa and b[-1] in pb:
            pa[a[-1]], pb[b[-1]] = pb[b[-1]], pa[a[-1]]
    elif kind == "drop":
        path = draw(st.sampled_from(_PATHS))
        parent = _locate(obj, path)
        if parent is not None:
            parent.pop(path[-1], None)
    elif kind == "replace":
        path = draw(st.sampled_from([p for p in _PATHS if p != ("parameters", "iterations")]))
        parent = _locate(obj, path)
        if parent is not None:
            parent[path[-1]] = draw(_JSON)
    elif kind == "count":
        obj["parameters"]["iterations"] = draw(_COUNTS)
    else:
        obj = draw(st.sampled_from([[obj], {"record": obj}, None, str(obj)]))
    out = json.dumps(obj, sort_keys=draw(st.booleans()))
    return out if out != text else out + " "


# ---------------------------------------------------------------------------------------------
# Strategies of inputs

# Key texts: passphrases, strict Base64 of every interesting length, near-Base64, and text with
# lone surrogates (which the UTF-8 encoding refuses).
KEY_TEXTS = (
    st.text(max_size=40)
    | st.binary(max_size=100).map(lambda b: base64.b64encode(b).decode("ascii"))
    | st.sampled_from([32, 64]).flatmap(lambda n: st.binary(min_size=n, max_size=n)).map(
        lambda b: base64.b64encode(b).decode("ascii"))
    | st.binary(min_size=1, max_size=60).map(
        lambda b: base64.urlsafe_b64encode(b).decode("ascii") + "\n")
    | st.tuples(st.text(max_size=4), st.characters(categories=["Cs"]), st.text(max_size=4)).map(
        "".join)
)
KEYS_WITHOUT_SURROGATES = KEY_TEXTS.filter(lambda k: not any(0xD800 <= ord(c) < 0xE000 for c in k))


@st.composite
def _blob_cases(draw):
    data = draw(st.binary(min_size=1, max_size=300))
    key = draw(KEYS_WITHOUT_SURROGATES)
    return Case((aes.encrypt_bytes(data, key), key), data)


@st.composite
def _text_cases(draw):
    text = draw(st.text(min_size=1, max_size=200))
    key = draw(KEYS_WITHOUT_SURROGATES)
    return Case((aes.encrypt_str(text, key), key), text)


PASSWORDS = st.text(min_size=1, max_size=40)


@st.composite
def _verify_cases(draw):
    pw = draw(PASSWORDS)
    record = password.hash_password(pw, draw(LOW_ITERATIONS))
    other = draw(PASSWORDS)
    return Case((other, record), other == pw)


@st.composite
def _rehash_cases(draw):
    count = draw(st.sampled_from([1, 2, 209999, 210000]))
    if count > 3:  # build the record by hand: deriving that many times is not the point here
        record = json.loads(password.hash_password("pw", 1))
        record["parameters"]["iterations"] = count
        return Case((json.dumps(record, sort_keys=True, separators=(",", ":")),), count < 210000)
    return Case((password.hash_password("pw", count),), True)


@st.composite
def _hostile_records(draw):
    """Record-shaped JSON with arbitrary member values, and JSON that is no record at all."""
    if draw(st.booleans()):
        return draw(st.text(max_size=60) | _JSON.map(json.dumps) | st.binary(max_size=60))
    obj = json.loads(password.hash_password("pw", 1))
    for path in draw(st.lists(st.sampled_from(_PATHS), max_size=3, unique=True)):
        parent = _locate(obj, path)
        if parent is not None:
            parent[path[-1]] = draw(_COUNTS if path[-1] == "iterations" else _JSON)
    return json.dumps(obj)


# ---------------------------------------------------------------------------------------------
# Reference models, written from the documented rules

def model_convert_key(key):
    decoded = None
    if len(key) and len(key) % 4 == 0:
        try:
            decoded = base64.b64decode(key, validate=True)
        except (binascii.Error, ValueError):
            decoded = None
    if decoded is None:
        return hashlib.sha256(key.encode("utf-8")).digest()
    if len(decoded) in (32, 64):
        return decoded[:32]
    return hashlib.sha256(decoded).digest()


def model_decrypt_bytes(blob, key):
    aes_key = model_convert_key(key)
    if len(blob) >= 29:
        try:
            return AESGCM(aes_key).decrypt(blob[:12], blob[12:], None)
        except InvalidTag:
            pass
    raise DecryptionError(NOT_GCM)


def model_decrypt_str(text, key):
    try:
        blob = base64.b64decode(text, validate=True)
    except Exception:
        raise DecryptionError("Ciphertext is not valid Base64") from None
    data = model_decrypt_bytes(blob, key)
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        raise DecryptionError("Decrypted data is not valid UTF-8") from None


def _model_parse(text):
    try:
        value = json.loads(text)
    except (json.JSONDecodeError, ValueError, RecursionError):
        # Text the parser cannot read: also a number past the digit limit, bytes that are no
        # text, nesting deeper than the parser follows.
        return None
    return value if isinstance(value, dict) else None


def _in_bounds(value, limit):
    return 1 <= value <= limit


def model_verify_password(pw, text):
    if not pw:
        return False
    record = _model_parse(text)
    if record is None:
        return False
    try:
        salt = base64.b64decode(record["salt"], validate=True)
        stored = base64.b64decode(record["hash"], validate=True)
        params = record["parameters"]
        count = int(params["iterations"])
        length = int(params["outputLength"])
        name = str(params.get("hashAlgorithm", "SHA512"))
        # Counts and lengths past the bounds answer False without deriving.
        if not (_in_bounds(count, password.MAX_ITERATIONS)
                and _in_bounds(length, password.MAX_OUTPUT_LENGTH)):
            return False
        algorithm = {"SHA512": hashes.SHA512, "SHA256": hashes.SHA256}.get(name.upper())
        if algorithm is None:
            raise VelMorError(f"Unsupported hash algorithm: {name}")
        kdf = PBKDF2HMAC(algorithm=algorithm(), length=length, salt=salt, iterations=count)
        derived = kdf.derive(pw.encode("utf-8"))
    except (KeyError, ValueError, TypeError, OverflowError, VelMorError):
        return False
    return hmac.compare_digest(derived, stored)


def model_needs_rehash(text):
    record = _model_parse(text)
    if record is None:
        return True
    try:
        params = record["parameters"]
        count = int(params["iterations"])
        if count < 210000:
            return True
        # Past the count, every parameter that verification refuses calls for a new record.
        length = int(params["outputLength"])
        name = str(params.get("hashAlgorithm", "SHA512"))
        return not (_in_bounds(count, password.MAX_ITERATIONS)
                    and _in_bounds(length, password.MAX_OUTPUT_LENGTH)
                    and name.upper() in ("SHA512", "SHA256"))
    except (KeyError, ValueError, TypeError, OverflowError):
        return True


# ---------------------------------------------------------------------------------------------
# The table

def _aes_rows():
    import velmor.aes as aes_async
    text_mutators = tuple(_inside_base64(m) for m in BYTE_MUTATIONS) + tuple(
        _on_text(m) for m in BYTE_MUTATIONS)
    return [
        Reader("aes.decrypt_bytes", aes.decrypt_bytes, _blob_cases(),
               st.tuples(st.binary(max_size=120), KEY_TEXTS),
               raises=(DecryptionError, UnicodeEncodeError),
               mutators=BYTE_MUTATIONS, model=model_decrypt_bytes, result_type=bytes,
               authenticated=True, coroutine=aes_async.decrypt_bytes),
        Reader("aes.decrypt_str", aes.decrypt_str, _text_cases(),
               st.tuples(st.text(max_size=120)
                         | st.binary(max_size=90).map(lambda b: base64.b64encode(b).decode()),
                         KEY_TEXTS),
               raises=(DecryptionError, UnicodeEncodeError),
               mutators=text_mutators, model=model_decrypt_str, result_type=str,
               authenticated=True, coroutine=aes_async.decrypt),
    ]


def _key_rows():
    return [
        Reader("keys.convert_key", convert_key,
               KEYS_WITHOUT_SURROGATES.map(lambda k: Case((k,), model_convert_key(k))),
               st.tuples(KEY_TEXTS), raises=(UnicodeEncodeError,),
               mutators=tuple(_on_text(m) for m in BYTE_MUTATIONS), model=model_convert_key,
               result_type=bytes),
    ]


def _password_rows():
    import velmor.password as password_async
    record_mutators = tuple(_on_text(m) for m in BYTE_MUTATIONS) + (_json_edit,)
    # Records that cannot be read at the parser's limits (bytes that are no UTF-8, an integer
    # past the host's digit limit, deep nesting) or at int() (an infinite or NaN count) are
    # answered as unreadable: text or bytes never make either reader raise.
    parser_limits = (('{"a":' + "9" * 5000 + "}",), ("[" * 100_000,), ('{"a":' * 100_000,),
                     (b"\xff\xfe{",), ('{"parameters":{"iterations":Infinity}}',),
                     ('{"parameters":{"iterations":NaN}}',))
    allowed = ()
    return [
        Reader("password.verify_password", password.verify_password, _verify_cases(),
               st.tuples(st.text(max_size=20), _hostile_records()),
               raises=allowed, untrusted=1, mutators=record_mutators,
               model=model_verify_password, result_type=bool, coroutine=password_async.verify,
               examples=tuple(("pw",) + e for e in parser_limits)),
        Reader("password.needs_rehash", password.needs_rehash, _rehash_cases(),
               st.tuples(_hostile_records()), raises=allowed,
               mutators=record_mutators, model=model_needs_rehash, result_type=bool,
               coroutine=password_async.needs_rehash, examples=parser_limits),
    ]


# ---------------------------------------------------------------------------------------------
# RSA and hybrid readers

TAMPERED = "Hybrid AES-GCM decryption failed (wrong key or tampered data)"
LEGACY = "Invalid hybrid data (legacy Swift format)"
NET_MAGIC = struct.pack("<I", 512)


def route_of(blob) -> str:
    """The reader that decrypt_auto hands a blob to, by its documented header tests."""
    if len(blob) >= 8 and blob[:4] == b"HYBR":
        return "legacy"
    if len(blob) >= 4 + 512 + 12 + 16 and int.from_bytes(blob[:4], "little") == 512:
        return "net"
    return "oaep"


_private_keys: dict[str, Any] = {}


def _model_private(pem):
    try:
        key = _private_keys.get(pem) if isinstance(pem, str) else None
        if key is None:
            key = load_pem_private_key(pem.encode("ascii"), password=None)
            _private_keys[pem] = key  # loading validates the key: do it once per text
        return key
    except Exception as e:
        raise InvalidInputError(f"Invalid RSA private key PEM: {e}") from e


def _model_public(pem):
    try:
        return load_pem_public_key(pem.encode("ascii"))
    except Exception as e:
        raise InvalidInputError(f"Invalid RSA public key PEM: {e}") from e


def model_decrypt_oaep(blob, pem):
    key = _model_private(pem)
    try:
        return key.decrypt(blob, OAEP)
    except Exception as e:
        raise DecryptionError(f"RSA decryption failed: {e}") from e


def model_decrypt_auto(blob, pem):
    route = route_of(blob)
    if route == "legacy":
        key_end = 8 + int.from_bytes(blob[4:8], "big")
        if key_end >= len(blob):
            raise DecryptionError(LEGACY)
        aes_key = model_decrypt_oaep(blob[8:key_end], pem)
        return model_decrypt_bytes(blob[key_end:], base64.b64encode(aes_key).decode("ascii"))
    if route == "net":
        aes_key = model_decrypt_oaep(blob[4:516], pem)
        try:
            return AESGCM(aes_key).decrypt(blob[516:528], blob[544:] + blob[528:544], None)
        except InvalidTag:
            raise DecryptionError(TAMPERED) from None
    return model_decrypt_oaep(blob, pem)


def model_hybrid_decrypt_str(text, pem):
    try:
        blob = base64.b64decode(text, validate=True)
    except Exception:
        raise DecryptionError("Ciphertext is not valid Base64") from None
    data = model_decrypt_auto(blob, pem)
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        raise DecryptionError("Decrypted data is not valid UTF-8") from None


def model_verify_bytes(data, signature, pem):
    key = _model_public(pem)
    try:
        key.verify(signature, data, PSS, hashes.SHA256())
    except InvalidSignature:
        return False
    return True


def model_verify_str(text, signature_b64, pem):
    try:
        signature = base64.b64decode(signature_b64, validate=True)
    except Exception:
        return False
    return model_verify_bytes(text.encode("utf-8"), signature, pem)


def _header_edit(draw, data: bytes) -> bytes:
    """The first eight bytes, where decrypt_auto tells the formats apart: a length field set to
    a boundary value, the other format's magic, or one byte replaced."""
    kind = draw(st.sampled_from(["little", "big", "magic", "byte"]))
    n = len(data)
    if kind == "little":
        field = draw(st.sampled_from([0, 1, 256, 511, 512, 513, max(0, n - 4), 2**32 - 1]))
        out = struct.pack("<I", field) + data[4:]
    elif kind == "big":
        field = draw(st.sampled_from([0, 1, 256, 257, 512, max(0, n - 8), max(0, n - 9),
                                      max(0, n - 37), 2**32 - 8, 2**32 - 1]))
        out = b"HYBR" + struct.pack(">I", field) + data[8:]
    elif kind == "magic":
        out = draw(st.sampled_from([b"HYBR", NET_MAGIC, b"HYB", b"hybr"])) + data[4:]
    else:
        i = draw(st.integers(0, max(0, min(7, n - 1))))
        out = data[:i] + bytes([draw(st.integers(0, 255))]) + data[i + 1:]
    return out if out != data else data + b"\x00"


def _in_pem_body(mutation):
    """A byte mutation of the DER that a PEM text carries, armoured again."""
    def mutate(draw, pem: str) -> str:
        lines = pem.strip().split("\n")
        der = mutation(draw, base64.b64decode("".join(lines[1:-1])))
        b64 = base64.b64encode(der).decode("ascii")
        body = [b64[i:i + 64] for i in range(0, len(b64), 64)]
        return "\n".join([lines[0], *body, lines[-1]]) + "\n"
    mutate.__name__ = f"pem{mutation.__name__}"
    return mutate


BLOB_MUTATIONS = BYTE_MUTATIONS + (_header_edit,)
TEXT_MUTATIONS = tuple(_on_text(m) for m in BYTE_MUTATIONS)
BASE64_MUTATIONS = tuple(_inside_base64(m) for m in BLOB_MUTATIONS) + TEXT_MUTATIONS
PEM_MUTATIONS = TEXT_MUTATIONS + tuple(_in_pem_body(m) for m in BYTE_MUTATIONS)
SURROGATE_TEXT = st.tuples(st.text(max_size=4), st.characters(categories=["Cs"])).map("".join)
AES_KEY_LENGTHS = st.sampled_from([16, 24, 32]) | st.integers(0, 70)


def _junk_pems(private: bool):
    """Key texts that are no usable RSA key of that kind: nothing, broken armour, text outside
    ASCII, bytes, a key of another algorithm, the other half of a pair, an encrypted key."""
    def pick(draw_index):
        small = rsa_support.rsa_2048()
        ec = rsa_support.ec_pair()
        texts = ["", "garbage", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
                 small.private_pem.replace("M", "é", 1), small.private_pem.encode("ascii"),
                 ec.private_pem if private else ec.public_pem,
                 small.public_pem if private else small.private_pem]
        if private:
            texts.append(rsa_support.encrypted_2048_pem())
        return texts[draw_index % len(texts)]
    return st.integers(0, 7).map(pick)


@st.composite
def _hybrid_blob_cases(draw, data=None):
    """A valid blob of each format decrypt_auto reads: a bare RSA-OAEP block and a legacy
    envelope under the 2048-bit pair (cheaper to load), a hybrid envelope under 4096 bits."""
    data = draw(st.binary(min_size=1, max_size=300)) if data is None else data
    kind = draw(st.sampled_from(["block", "legacy", "envelope"]))
    if kind == "envelope":
        pair = rsa_support.rsa_4096()
        return Case((hybrid.encrypt_bytes(data, pair.public_pem), pair.private_pem), data)
    pair = rsa_support.rsa_2048()
    if kind == "legacy":
        aes_key = os.urandom(draw(AES_KEY_LENGTHS))
        blob = rsa_support.legacy_envelope(pair.public_pem, data, aes_key)
        return Case((blob, pair.private_pem), data)
    data = data[:190]
    return Case((rsa._encrypt_oaep(data, pair.public_pem), pair.private_pem), data)


@st.composite
def _hybrid_text_cases(draw):
    text = draw(st.text(min_size=1, max_size=40))  # at most 160 bytes: one 2048-bit block
    case = draw(_hybrid_blob_cases(text.encode("utf-8")))
    return Case((base64.b64encode(case.args[0]).decode("ascii"), case.args[1]), text)


@st.composite
def _rsa_cases(draw):
    """What rsa.encrypt_bytes writes: one block under either pair, a hybrid envelope past 446
    bytes under the 4096-bit pair."""
    if draw(st.booleans()):
        pair, data = rsa_support.rsa_2048(), draw(st.binary(min_size=1, max_size=190))
    else:
        pair, data = rsa_support.rsa_4096(), draw(st.binary(min_size=1, max_size=600))
    return Case((rsa.encrypt_bytes(data, pair.public_pem), pair.private_pem), data)


@st.composite
def _hostile_blobs(draw):
    """Blobs from nowhere near each format's boundaries, and blobs that someone holding the
    public key forged: key blocks wrapping keys of any length, AES parts of any content."""
    small, big = rsa_support.rsa_2048(), rsa_support.rsa_4096()
    kind = draw(st.sampled_from(["junk", "hybr", "net", "forged", "forged-sealed",
                                 "forged-legacy", "block", "bad-key"]))
    if kind == "junk":
        return draw(st.binary(max_size=600)), small.private_pem
    if kind == "hybr":
        return b"HYBR" + draw(st.binary(max_size=300)), small.private_pem
    if kind == "net":
        return NET_MAGIC + draw(st.binary(min_size=530, max_size=600)), small.private_pem
    if kind in ("forged", "forged-sealed"):
        aes_key = os.urandom(draw(AES_KEY_LENGTHS))
        if kind == "forged-sealed" and len(aes_key) in (16, 24, 32):
            nonce, data = os.urandom(12), draw(st.binary(max_size=40))
            sealed = AESGCM(aes_key).encrypt(nonce, data, None)
            rest = nonce + sealed[-16:] + sealed[:-16]
        else:
            rest = draw(st.binary(min_size=28, max_size=80))
        return rsa_support.forged_envelope(big.public_pem, aes_key, rest), big.private_pem
    if kind == "forged-legacy":
        aes_key = os.urandom(draw(AES_KEY_LENGTHS))
        block = rsa_support.oaep_block(small.public_pem, aes_key)
        tail = draw(st.binary(max_size=60))
        return b"HYBR" + struct.pack(">I", len(block)) + block + tail, small.private_pem
    if kind == "block":
        # A block for the other pair, or one that wraps data of any length for this one.
        if draw(st.booleans()):
            return rsa_support.oaep_block(big.public_pem, b"x"), small.private_pem
        data = draw(st.binary(max_size=190))
        return rsa_support.oaep_block(small.public_pem, data), small.private_pem
    blob = rsa_support.oaep_block(small.public_pem, b"data")
    return blob, draw(_junk_pems(private=True))


@st.composite
def _signature_cases(draw):
    pair = draw(st.sampled_from([rsa_support.rsa_2048, rsa_support.rsa_4096]))()
    data = draw(st.binary(max_size=200))
    signature = rsa_support.pss_sign(pair.private_pem, data)
    other = draw(st.just(data) | st.binary(max_size=200))
    return Case((other, signature, pair.public_pem), other == data)


@st.composite
def _signature_text_cases(draw):
    pair = draw(st.sampled_from([rsa_support.rsa_2048, rsa_support.rsa_4096]))()
    text = draw(st.text(max_size=100))
    signature = rsa_support.pss_sign(pair.private_pem, text.encode("utf-8"))
    other = draw(st.just(text) | st.text(max_size=100))
    return Case((other, base64.b64encode(signature).decode("ascii"), pair.public_pem),
                other == text)


def _public_pems():
    return (st.sampled_from([rsa_support.rsa_2048, rsa_support.rsa_4096]).map(
        lambda f: f().public_pem) | _junk_pems(private=False))


@st.composite
def _hostile_signatures(draw):
    pem = draw(_public_pems())
    data = draw(st.binary(max_size=100))
    pair = rsa_support.rsa_2048()
    signature = draw(st.binary(max_size=600) | st.just(rsa_support.pss_sign(pair.private_pem,
                                                                             data)))
    return data, signature, pem


@st.composite
def _hostile_signature_texts(draw):
    data, signature, pem = draw(_hostile_signatures())
    text = draw(st.text(max_size=40) | SURROGATE_TEXT)
    b64 = draw(st.just(base64.b64encode(signature).decode("ascii")) | st.text(max_size=40))
    return text, b64, pem


def _rsa_rows():
    import velmor.rsa as rsa_async
    # What these readers may let out: the loaders' InvalidInputError, the RSA
    # and AES readers' DecryptionError, and from a forged envelope the AES primitive's refusal
    # of a key that is no AES key length (ValueError); the verifiers pass the dependency's own
    # errors for a key of another algorithm (TypeError) and the host's UnicodeEncodeError.
    decrypt_errors = (DecryptionError, InvalidInputError, ValueError)
    verify_errors = (InvalidInputError, TypeError, ValueError)
    return [
        Reader("rsa.decrypt_bytes", rsa.decrypt_bytes, _rsa_cases(),
               _hostile_blobs(), raises=decrypt_errors, mutators=BLOB_MUTATIONS,
               model=model_decrypt_auto, result_type=bytes, authenticated=True,
               coroutine=rsa_async.decrypt_bytes, budget=10, slow=True),
        Reader("rsa.verify_bytes", rsa.verify_bytes, _signature_cases(), _hostile_signatures(),
               raises=verify_errors, untrusted=(0, 1, 2),
               mutators={0: BYTE_MUTATIONS, 1: BYTE_MUTATIONS, 2: PEM_MUTATIONS},
               model=model_verify_bytes, result_type=bool, coroutine=rsa_async.verify_bytes,
               budget=200),
        Reader("rsa.verify_str", rsa.verify_str, _signature_text_cases(),
               _hostile_signature_texts(), raises=verify_errors + (UnicodeEncodeError,),
               untrusted=(0, 1, 2),
               mutators={0: TEXT_MUTATIONS, 1: BASE64_MUTATIONS, 2: PEM_MUTATIONS},
               model=model_verify_str, result_type=bool, coroutine=rsa_async.verify,
               budget=200),
    ]


def _hybrid_rows():
    import velmor.hybrid as hybrid_async
    errors = (DecryptionError, InvalidInputError, ValueError)
    return [
        Reader("hybrid.decrypt_auto", hybrid.decrypt_auto, _hybrid_blob_cases(),
               _hostile_blobs(), raises=errors, mutators=BLOB_MUTATIONS,
               model=model_decrypt_auto, result_type=bytes, authenticated=True,
               coroutine=hybrid_async.decrypt_bytes, budget=25, slow=True),
        Reader("hybrid.decrypt_str", hybrid.decrypt_str, _hybrid_text_cases(),
               st.tuples(st.text(max_size=60), _junk_pems(private=True))
               | _hostile_blobs().map(lambda a: (base64.b64encode(a[0]).decode("ascii"), a[1])),
               raises=errors, mutators=BASE64_MUTATIONS, model=model_hybrid_decrypt_str,
               result_type=str, authenticated=True, coroutine=hybrid_async.decrypt,
               budget=12, slow=True),
    ]


# ---------------------------------------------------------------------------------------------
# Post-quantum readers (against the binding double)

# (generation, strength) of the key pairs the decryption rows use: every generation byte, the
# Classic McEliece ones (1 MB public keys) once each.
QUANTUM_KINDS = ((8, 0), (8, 1), (8, 2), (6, 0), (6, 2), (4, 2), (2, 1), (5, 0))
GEN7_KINDS = ((7, 0),)
SIGNATURE_KINDS = ((1, 0), (1, 1), (1, 2), (2, 0), (2, 1), (2, 2))
_SLH_CANDIDATES = {0: ("SLH-DSA-SHA2-128f", "SLH_DSA_PURE_SHA2_128F"),
                   1: ("SLH-DSA-SHA2-192f", "SLH_DSA_PURE_SHA2_192F"),
                   2: ("SLH-DSA-SHA2-256f", "SLH_DSA_PURE_SHA2_256F")}
_MLDSA_NAMES = {0: "ML-DSA-44", 1: "ML-DSA-65", 2: "ML-DSA-87"}


def _header(draw, data: bytes) -> bytes:
    """A key with its generation (or scheme) byte or its strength byte replaced."""
    i = draw(st.integers(0, 1))
    value = draw(st.sampled_from([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 255]))
    out = data[:i] + bytes([value]) + data[i + 1:]
    return out if out != data else data + b"\x00"


def _length_at(offset):
    """The little-endian length field at `offset` (generations 7 and 8 lead their capsules and
    their RSA key parts with one) set to a boundary value, wrapping ones included."""
    def mutate(draw, data: bytes) -> bytes:
        rest = max(0, len(data) - offset - 4)
        field = draw(st.sampled_from([0, 1, max(0, rest - 33), max(0, rest - 32), rest,
                                      rest + 1, 2**31 - 1, 2**31, 2**32 - 8, 2**32 - 4,
                                      2**32 - 1]))
        out = data[:offset] + struct.pack("<I", field) + data[offset + 4:]
        return out if out != data else data + b"\x00"
    mutate.__name__ = f"_length_at_{offset}"
    return mutate


KEY_MUTATIONS = BYTE_MUTATIONS + (_header, _length_at(2))
CAPSULE_MUTATIONS = BYTE_MUTATIONS + (_length_at(0),)


@st.composite
def _quantum_cases(draw, kinds):
    public, private = quantum_keypair(*draw(st.sampled_from(kinds)))
    message = draw(st.text(max_size=60))
    secret, encrypted = quantum.encrypt(message, public)
    return Case((encrypted, private, secret), message)


def _low_order_capsule(secret: bytes) -> bytes:
    # A generation-8 capsule whose ephemeral X25519 key is the zero point: the agreement fails.
    return secret[:-32] + bytes(32)


@st.composite
def _hostile_quantum(draw, kinds):
    public, private = quantum_keypair(*draw(st.sampled_from(kinds)))
    kind = draw(st.sampled_from(["junk", "key", "header", "capsule"]))
    if kind == "junk":
        return (draw(st.binary(max_size=100)), draw(st.binary(max_size=40)),
                draw(st.binary(max_size=100)))
    if kind == "key":
        return draw(st.binary(max_size=120)), private, draw(st.binary(max_size=120))
    if kind == "header":
        key = bytes([draw(st.sampled_from([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 255])),
                     draw(st.sampled_from([0, 1, 2, 3, 255]))]) + draw(st.binary(max_size=64))
        return draw(st.binary(min_size=60, max_size=100)), key, draw(st.binary(max_size=100))
    # A capsule of the right length, from a real encryption, with its bytes replaced.
    secret, encrypted = quantum.encrypt("message", public)
    if private[0] == 8 and draw(st.booleans()):
        secret = _low_order_capsule(secret)
    else:
        secret = os.urandom(len(secret))
    return encrypted, private, secret


def model_quantum_verify(data, signature, public_key):
    if len(public_key) <= 2 or public_key[0] not in (1, 2):
        return False
    scheme, strength, raw = public_key[0], public_key[1], public_key[2:]
    if scheme == 1:
        alg = _MLDSA_NAMES[strength]
    else:
        enabled = set(oqs_double.get_enabled_sig_mechanisms())
        alg = next(n for n in _SLH_CANDIDATES[strength] if n in enabled)
    try:
        with oqs_double.Signature(alg) as verifier:
            return bool(verifier.verify(data, signature, raw))
    except Exception:
        return False


@st.composite
def _quantum_signature_cases(draw):
    public, private = quantum_sig_keypair(*draw(st.sampled_from(SIGNATURE_KINDS)))
    data = draw(st.binary(max_size=100))
    signature = quantum.sign(data, private)
    other = draw(st.just(data) | st.binary(max_size=100))
    return Case((other, signature, public), other == data)


@st.composite
def _hostile_quantum_signatures(draw):
    public, private = quantum_sig_keypair(*draw(st.sampled_from(SIGNATURE_KINDS)))
    data = draw(st.binary(max_size=60))
    kind = draw(st.sampled_from(["junk", "key", "header", "other"]))
    if kind == "junk":
        return data, draw(st.binary(max_size=200)), draw(st.binary(max_size=40))
    if kind == "key":
        return data, draw(st.binary(max_size=5000)), public
    if kind == "header":
        key = bytes([draw(st.sampled_from([0, 1, 2, 3, 255])),
                     draw(st.sampled_from([0, 1, 2, 3, 255]))]) + public[2:]
        return data, quantum.sign(data, private), key
    # A signature of the same data under another kind of key.
    _, other_private = quantum_sig_keypair(*draw(st.sampled_from(SIGNATURE_KINDS)))
    return data, quantum.sign(data, other_private), public


def _quantum_rows():
    import velmor.quantum as quantum_async
    # What the decryption may let out: its own InvalidInputError and DecryptionError, the
    # binding layer's QuantumOperationError, the KeyError of a strength byte past 2, and the
    # ValueError of an X25519 agreement with a low-order point.
    errors = (InvalidInputError, DecryptionError, QuantumOperationError, KeyError, ValueError)
    decrypt_mutators = {0: BYTE_MUTATIONS, 1: KEY_MUTATIONS, 2: CAPSULE_MUTATIONS}
    return [
        Reader("quantum.decrypt", quantum.decrypt, _quantum_cases(QUANTUM_KINDS),
               _hostile_quantum(QUANTUM_KINDS), raises=errors, untrusted=(0, 1, 2),
               mutators=decrypt_mutators, result_type=str, authenticated=True,
               coroutine=quantum_async.decrypt, budget=150),
        # Generation 7 loads an RSA-4096 private key at every decryption.
        Reader("quantum.decrypt gen7", quantum.decrypt, _quantum_cases(GEN7_KINDS),
               _hostile_quantum(GEN7_KINDS), raises=errors, untrusted=(0, 2),
               mutators={0: BYTE_MUTATIONS, 2: CAPSULE_MUTATIONS}, result_type=str,
               authenticated=True, coroutine=quantum_async.decrypt, budget=6, slow=True),
        Reader("quantum.verify", quantum.verify, _quantum_signature_cases(),
               _hostile_quantum_signatures(), raises=(KeyError,), untrusted=(0, 1, 2),
               mutators={0: BYTE_MUTATIONS, 1: BYTE_MUTATIONS, 2: KEY_MUTATIONS},
               model=model_quantum_verify, result_type=bool, unforgeable=True,
               coroutine=quantum_async.verify, budget=200),
    ]


READERS = (_key_rows() + _aes_rows() + _password_rows() + _rsa_rows() + _hybrid_rows()
           + _quantum_rows())


def untrusted_of(reader: Reader) -> tuple[int, ...]:
    u = reader.untrusted
    return (u,) if isinstance(u, int) else tuple(u)


def mutators_of(reader: Reader, index: int | None = None):
    if isinstance(reader.mutators, dict):
        return reader.mutators.get(index, BYTE_MUTATIONS)
    return reader.mutators or BYTE_MUTATIONS


@st.composite
def mutated(draw, reader: Reader):
    """A valid case of `reader` with one of its untrusted arguments changed by one mutation."""
    case = draw(reader.valid)
    index = draw(st.sampled_from(untrusted_of(reader)))
    mutation = draw(st.sampled_from(mutators_of(reader, index)))
    args = list(case.args)
    args[index] = mutation(draw, args[index])
    return Case(tuple(args), case.expected)


def samples(strategy, n=40):
    """n examples of a strategy, the same ones on every run (for the thread and leak tests)."""
    from hypothesis import HealthCheck, given, settings
    found = []

    @settings(max_examples=n, deadline=None, database=None, derandomize=True,
              suppress_health_check=list(HealthCheck), phases=["generate"])
    @given(strategy)
    def collect(value):
        found.append(value)

    collect()
    return found[:n]


def hostile_samples(reader: Reader, n=40):
    """Arbitrary and mutated argument tuples of a reader, each with its expected outcome."""
    argsets = samples(reader.arbitrary, n // 2) + [c.args for c in samples(mutated(reader), n // 2)]
    expect = reader.model or reader.call
    return [(args, outcome(expect, *args)) for args in argsets]
