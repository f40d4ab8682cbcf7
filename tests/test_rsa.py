"""velmor.rsa.core and velmor.rsa: key pairs, PEM loading, the RSA-OAEP block, RSA-PSS
signatures, the DER wrapping of RSA public keys and the coroutine module."""

import __future__
import asyncio
import base64
import binascii
import inspect
import threading
import types
from concurrent.futures import ThreadPoolExecutor

import pytest
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

import velmor
import velmor.hybrid.core as hc
import velmor.rsa
import velmor.rsa.core as rc
from velmor.errors import (
    DecryptionError,
    EncryptionError,
    InvalidInputError,
    SignatureError,
)

PUBLIC_PREFIX = "Invalid RSA public key PEM: "
PRIVATE_PREFIX = "Invalid RSA private key PEM: "


def assert_chained(exc, prefix, cause_type):
    """The library's message rule: prefix + str(cause), one argument, explicit cause."""
    assert isinstance(exc.__cause__, cause_type)
    assert exc.args == (prefix + str(exc.__cause__),)
    assert exc.__suppress_context__


def assert_plain(exc, message):
    assert exc.args == (message,)
    assert exc.__cause__ is None


def flip(data, index):
    out = bytearray(data)
    out[index] ^= 0x01
    return bytes(out)


# --- module frame -----------------------------------------------------------------------------


def test_core_binds_its_names_in_order():
    names = [n for n in vars(rc) if not (n.startswith("__") and n.endswith("__"))]
    assert names == [
        "annotations", "base64", "InvalidSignature", "hashes", "serialization", "padding",
        "rsa", "load_pem_private_key", "load_pem_public_key", "DecryptionError",
        "EncryptionError", "InvalidInputError", "SignatureError", "KEY_SIZE",
        "PUBLIC_EXPONENT", "MAX_OAEP_PLAINTEXT", "_OAEP", "_pss", "new_key_pair",
        "_load_public", "_load_private", "_RSA_ALG_ID", "_der_len", "_pkcs1_to_spki",
        "_encrypt_oaep", "_decrypt_oaep", "encrypt_bytes", "decrypt_bytes", "sign_bytes",
        "verify_bytes", "encrypt_str", "decrypt_str", "sign_str", "verify_str",
    ]
    assert rc.annotations is __future__.annotations
    assert (rc.KEY_SIZE, rc.PUBLIC_EXPONENT, rc.MAX_OAEP_PLAINTEXT) == (4096, 65537, 446)
    assert rc.padding is padding and rc.hashes is hashes and rc.rsa is rsa
    assert rc.InvalidInputError is velmor.errors.InvalidInputError
    assert not hasattr(rc, "__all__")


def test_signatures_and_annotation_texts():
    assert str(inspect.signature(rc.verify_bytes)) == (
        "(data: 'bytes', signature: 'bytes', public_pem: 'str') -> 'bool'"
    )
    assert str(inspect.signature(rc.decrypt_str)) == (
        "(ciphertext_b64: 'str', private_pem: 'str') -> 'str'"
    )
    assert str(inspect.signature(rc.new_key_pair)) == "() -> 'tuple[str, str]'"
    assert str(inspect.signature(rc._pss)) == "() -> 'padding.PSS'"
    assert str(inspect.signature(rc._load_public)) == "(public_pem: 'str')"
    assert str(inspect.signature(rc._der_len)) == "(n: 'int') -> 'bytes'"


def test_oaep_object_is_sha256_with_empty_label_and_interoperates(rsa_keys):
    oaep = rc._OAEP
    assert isinstance(oaep, padding.OAEP)
    assert isinstance(oaep._algorithm, hashes.SHA256)
    assert isinstance(oaep._mgf, padding.MGF1)
    assert isinstance(oaep._mgf._algorithm, hashes.SHA256)
    assert oaep._label is None
    # A block that the dependency writes with the standard settings is read by the library.
    public = serialization.load_pem_public_key(rsa_keys.public_pem.encode())
    block = public.encrypt(
        b"interop",
        padding.OAEP(mgf=padding.MGF1(hashes.SHA256()), algorithm=hashes.SHA256(), label=None),
    )
    assert rc._decrypt_oaep(block, rsa_keys.private_pem) == b"interop"


def test_pss_is_new_on_every_call():
    first, second = rc._pss(), rc._pss()
    assert first is not second
    for p in (first, second):
        assert isinstance(p, padding.PSS)
        assert p._salt_length is padding.PSS.DIGEST_LENGTH
        assert isinstance(p.mgf._algorithm, hashes.SHA256)


# --- key pairs and loading --------------------------------------------------------------------


def test_new_key_pair_gives_two_pem_texts_of_a_4096_bit_key(rsa_keys, rsa_keys_other):
    for pair in (rsa_keys, rsa_keys_other):
        assert type(pair.private_pem) is str and type(pair.public_pem) is str
        assert pair.private_pem.startswith("-----BEGIN PRIVATE KEY-----\n")
        assert pair.public_pem.startswith("-----BEGIN PUBLIC KEY-----\n")
        private = rc._load_private(pair.private_pem)
        public = rc._load_public(pair.public_pem)
        assert isinstance(private, rsa.RSAPrivateKey)
        assert private.key_size == 4096
        assert private.public_key().public_numbers() == public.public_numbers()
        assert public.public_numbers().e == 65537
    assert rsa_keys.private_pem != rsa_keys_other.private_pem
    assert rsa_keys.public_pem != rsa_keys_other.public_pem


def test_new_key_pair_reads_its_settings_when_called(monkeypatch):
    seen = {}

    class FakeKey:
        def private_bytes(self, *args):
            seen["private"] = args
            return b"PRIVATE"

        def public_key(self):
            return self

        def public_bytes(self, *args):
            seen["public"] = args
            return b"PUBLIC"

    def generate(**kwargs):
        seen["generate"] = kwargs
        return FakeKey()

    monkeypatch.setattr(rc, "rsa", types.SimpleNamespace(generate_private_key=generate))
    monkeypatch.setattr(rc, "KEY_SIZE", 1024)
    assert rc.new_key_pair() == ("PRIVATE", "PUBLIC")
    assert list(seen["generate"].items()) == [("public_exponent", 65537), ("key_size", 1024)]
    enc, fmt, none = seen["private"]
    assert (enc, fmt) == (serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8)
    assert isinstance(none, serialization.NoEncryption)
    assert seen["public"] == (
        serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo
    )


def _bad_key_texts(pair):
    pem = pair.public_pem
    middle = len(pem) // 2
    return {
        "empty": ("", ValueError),
        "not pem": ("not a key at all", ValueError),
        "bytes": (pem.encode("ascii"), AttributeError),
        "none": (None, AttributeError),
        "non-ascii": (pem[:middle] + "\u00e9" + pem[middle:], UnicodeEncodeError),
        "truncated": (pem[: len(pem) - 60], ValueError),
    }


BAD_KINDS = ["empty", "not pem", "bytes", "none", "non-ascii", "truncated"]


@pytest.mark.parametrize("kind", BAD_KINDS)
def test_load_public_refuses_bad_text(kind, rsa_2048_keys):
    text, cause = _bad_key_texts(rsa_2048_keys)[kind]
    with pytest.raises(InvalidInputError) as info:
        rc._load_public(text)
    assert_chained(info.value, PUBLIC_PREFIX, cause)


@pytest.mark.parametrize("kind", BAD_KINDS)
def test_load_private_refuses_bad_text(kind, rsa_2048_keys):
    pair = type(rsa_2048_keys)(rsa_2048_keys.private_pem, rsa_2048_keys.private_pem)
    text, cause = _bad_key_texts(pair)[kind]
    with pytest.raises(InvalidInputError) as info:
        rc._load_private(text)
    assert_chained(info.value, PRIVATE_PREFIX, cause)


def test_load_private_refuses_encrypted_and_public_keys(
    rsa_2048_encrypted_private_pem, rsa_2048_keys
):
    with pytest.raises(InvalidInputError) as info:
        rc._load_private(rsa_2048_encrypted_private_pem)
    assert_chained(info.value, PRIVATE_PREFIX, TypeError)
    with pytest.raises(InvalidInputError) as info:
        rc._load_private(rsa_2048_keys.public_pem)
    assert_chained(info.value, PRIVATE_PREFIX, ValueError)
    with pytest.raises(InvalidInputError) as info:
        rc._load_public(rsa_2048_keys.private_pem)
    assert_chained(info.value, PUBLIC_PREFIX, ValueError)


def test_loaders_accept_keys_of_other_algorithms_and_sizes(ec_keys, rsa_2048_keys):
    assert rc._load_public(ec_keys.public_pem).curve.name == "secp256r1"
    assert rc._load_private(ec_keys.private_pem).curve.name == "secp256r1"
    assert rc._load_public(rsa_2048_keys.public_pem).key_size == 2048


@pytest.mark.parametrize(
    "loader, name, prefix",
    [(rc._load_public, "load_pem_public_key", PUBLIC_PREFIX),
     (rc._load_private, "load_pem_private_key", PRIVATE_PREFIX)],
)
def test_loader_lookup_is_inside_the_protected_block(loader, name, prefix, monkeypatch):
    monkeypatch.delattr(rc, name)
    with pytest.raises(InvalidInputError) as info:
        loader("x")
    assert_chained(info.value, prefix, NameError)


class _Replaced(Exception):
    """Stands in for a rebound exception class of the module."""


@pytest.mark.parametrize(
    "name, call",
    [
        ("InvalidInputError", lambda keys: rc._load_public("")),
        ("InvalidInputError", lambda keys: rc.encrypt_bytes(b"", "k")),
        ("EncryptionError", lambda keys: rc._encrypt_oaep(b"x", keys.public_pem)),
        ("DecryptionError", lambda keys: rc._decrypt_oaep(b"x", keys.private_pem)),
        ("DecryptionError", lambda keys: rc.decrypt_str("!", "k")),
        ("SignatureError", lambda keys: rc.sign_bytes(b"x", keys.private_pem)),
    ],
)
def test_exception_classes_are_read_when_raised(name, call, monkeypatch, ec_keys):
    monkeypatch.setattr(rc, name, _Replaced)
    with pytest.raises(_Replaced):
        call(ec_keys)


@pytest.mark.parametrize(
    "name, call, expected, cause",
    [
        # the key's method is fetched before the padding object is read
        ("_OAEP", lambda keys: rc._encrypt_oaep(b"x", keys.public_pem), EncryptionError,
         AttributeError),
        ("_OAEP", lambda keys: rc._decrypt_oaep(b"x", keys.private_pem), DecryptionError,
         AttributeError),
        # a callee is read before its arguments are computed
        ("encrypt_bytes", lambda keys: rc.encrypt_str(b"x", "k"), NameError, None),
        ("sign_bytes", lambda keys: rc.sign_str(b"x", "k"), NameError, None),
        ("verify_bytes", lambda keys: rc.verify_str(b"x", "", "k"), NameError, None),
        ("_der_len", lambda keys: rc._pkcs1_to_spki(5), NameError, None),
    ],
)
def test_names_are_read_in_the_order_of_evaluation(name, call, expected, cause, monkeypatch,
                                                   ec_keys):
    monkeypatch.delattr(rc, name)
    with pytest.raises(expected) as info:
        call(ec_keys)
    if cause:
        assert isinstance(info.value.__cause__, cause)


def test_loader_lets_interruptions_through(monkeypatch):
    def interrupted(data):
        raise KeyboardInterrupt

    monkeypatch.setattr(rc, "load_pem_public_key", interrupted)
    with pytest.raises(KeyboardInterrupt):
        rc._load_public("x")


# --- the RSA-OAEP block -----------------------------------------------------------------------


@pytest.mark.parametrize("size", [1, 446])
def test_oaep_block_round_trip(size, rsa_keys):
    data = bytes(range(256)) * 2
    data = data[:size]
    block = rc._encrypt_oaep(data, rsa_keys.public_pem)
    again = rc._encrypt_oaep(data, rsa_keys.public_pem)
    assert len(block) == len(again) == 512 and block != again
    assert rc._decrypt_oaep(block, rsa_keys.private_pem) == data


def test_oaep_block_refuses_447_bytes_before_looking_at_the_key():
    for key in ("not a key", None):
        with pytest.raises(InvalidInputError) as info:
            rc._encrypt_oaep(b"x" * 447, key)
        assert_plain(info.value, "Data too large for a direct RSA-OAEP block (447 > 446 bytes)")


def test_oaep_block_limit_is_read_when_called(monkeypatch, rsa_2048_keys):
    monkeypatch.setattr(rc, "MAX_OAEP_PLAINTEXT", 10)
    with pytest.raises(InvalidInputError) as info:
        rc._encrypt_oaep(b"x" * 11, rsa_2048_keys.public_pem)
    assert_plain(info.value, "Data too large for a direct RSA-OAEP block (11 > 10 bytes)")


def test_oaep_block_has_no_empty_test(rsa_2048_keys):
    block = rc._encrypt_oaep(b"", rsa_2048_keys.public_pem)
    assert len(block) == 256
    assert rc._decrypt_oaep(block, rsa_2048_keys.private_pem) == b""


def test_oaep_block_over_the_capacity_of_a_2048_bit_key(rsa_2048_keys):
    # The threshold is the fixed 446 bytes, so 200 bytes reach the dependency, which refuses.
    for encrypt in (rc._encrypt_oaep, rc.encrypt_bytes):
        with pytest.raises(EncryptionError) as info:
            encrypt(b"x" * 200, rsa_2048_keys.public_pem)
        assert_chained(info.value, "RSA encryption failed: ", ValueError)


def test_oaep_block_under_wrong_key_or_altered(rsa_keys, rsa_keys_other):
    block = rc._encrypt_oaep(b"secret", rsa_keys.public_pem)
    for blob, key in (
        (block, rsa_keys_other.private_pem),
        (flip(block, 100), rsa_keys.private_pem),
        (block[:-1], rsa_keys.private_pem),
    ):
        with pytest.raises(DecryptionError) as info:
            rc._decrypt_oaep(blob, key)
        assert_chained(info.value, "RSA decryption failed: ", ValueError)


def test_oaep_block_with_keys_of_another_algorithm(ec_keys, rsa_2048_keys):
    with pytest.raises(EncryptionError) as info:
        rc._encrypt_oaep(b"x", ec_keys.public_pem)
    assert_chained(info.value, "RSA encryption failed: ", AttributeError)
    block = rc._encrypt_oaep(b"x", rsa_2048_keys.public_pem)
    with pytest.raises(DecryptionError) as info:
        rc._decrypt_oaep(block, ec_keys.private_pem)
    assert_chained(info.value, "RSA decryption failed: ", AttributeError)


# --- bad key texts through every public operation --------------------------------------------

PUBLIC_OPS = {
    "encrypt_bytes": lambda key: rc.encrypt_bytes(b"data", key),
    "encrypt_bytes_long": lambda key: rc.encrypt_bytes(b"d" * 1000, key),
    "encrypt_str": lambda key: rc.encrypt_str("text", key),
    "_encrypt_oaep": lambda key: rc._encrypt_oaep(b"data", key),
    "verify_bytes": lambda key: rc.verify_bytes(b"data", b"sig", key),
    "verify_str": lambda key: rc.verify_str("text", "c2ln", key),
}
PRIVATE_OPS = {
    "decrypt_bytes": lambda key: rc.decrypt_bytes(b"\x00" * 512, key),
    "decrypt_str": lambda key: rc.decrypt_str("", key),
    "_decrypt_oaep": lambda key: rc._decrypt_oaep(b"\x00" * 512, key),
    "sign_bytes": lambda key: rc.sign_bytes(b"data", key),
    "sign_str": lambda key: rc.sign_str("text", key),
}


@pytest.mark.parametrize("op", PUBLIC_OPS)
@pytest.mark.parametrize("kind", ["not pem", "bytes", "non-ascii"])
def test_public_operations_pass_the_loader_error_unchanged(op, kind, rsa_2048_keys):
    text, cause = _bad_key_texts(rsa_2048_keys)[kind]
    with pytest.raises(InvalidInputError) as info:
        PUBLIC_OPS[op](text)
    assert_chained(info.value, PUBLIC_PREFIX, cause)


@pytest.mark.parametrize("op", PRIVATE_OPS)
@pytest.mark.parametrize("kind", ["not pem", "bytes", "encrypted"])
def test_private_operations_pass_the_loader_error_unchanged(
    op, kind, rsa_2048_keys, rsa_2048_encrypted_private_pem
):
    texts = {
        "not pem": ("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", ValueError),
        "bytes": (rsa_2048_keys.private_pem.encode(), AttributeError),
        "encrypted": (rsa_2048_encrypted_private_pem, TypeError),
    }
    text, cause = texts[kind]
    with pytest.raises(InvalidInputError) as info:
        PRIVATE_OPS[op](text)
    assert_chained(info.value, PRIVATE_PREFIX, cause)


# --- encrypt_bytes / decrypt_bytes ------------------------------------------------------------


@pytest.mark.parametrize(
    "size, blob_size, head",
    [(1, 512, None), (446, 512, None), (447, 544 + 447, "00020000"), (100_000, 100_544, "00020000")],
)
def test_encrypt_bytes_round_trip(size, blob_size, head, rsa_keys):
    data = (bytes(range(251)) * (size // 251 + 1))[:size]
    blob = rc.encrypt_bytes(data, rsa_keys.public_pem)
    assert len(blob) == blob_size
    if head:
        assert blob[:4].hex() == head
    assert rc.decrypt_bytes(blob, rsa_keys.private_pem) == data


@pytest.mark.parametrize("data", [b"", None, bytearray()])
def test_encrypt_bytes_refuses_empty_data_before_the_key(data):
    with pytest.raises(InvalidInputError) as info:
        rc.encrypt_bytes(data, "not a key")
    assert_plain(info.value, "Data cannot be empty")


def test_encrypt_bytes_twice_gives_different_blocks(rsa_2048_keys):
    a = rc.encrypt_bytes(b"same", rsa_2048_keys.public_pem)
    b = rc.encrypt_bytes(b"same", rsa_2048_keys.public_pem)
    assert a != b
    assert rc.decrypt_bytes(a, rsa_2048_keys.private_pem) == b"same"
    assert rc.decrypt_bytes(b, rsa_2048_keys.private_pem) == b"same"


def test_2048_bit_key_one_block_and_envelope(rsa_2048_keys):
    block = rc.encrypt_bytes(b"x" * 190, rsa_2048_keys.public_pem)
    assert len(block) == 256
    assert rc.decrypt_bytes(block, rsa_2048_keys.private_pem) == b"x" * 190
    # Above 446 bytes the envelope would carry a 256-byte block, which no reader takes.
    with pytest.raises(InvalidInputError, match="needs a 4096-bit RSA key"):
        rc.encrypt_bytes(b"y" * 500, rsa_2048_keys.public_pem)


def test_a_block_that_looks_like_a_legacy_envelope_is_drawn_again(monkeypatch, rsa_keys):
    blocks = [b"HYBR" + bytes(508), b"\x01" * 512]
    monkeypatch.setattr(rc, "_encrypt_oaep", lambda data, pem: blocks.pop(0))
    assert rc.encrypt_bytes(b"x", rsa_keys.public_pem) == b"\x01" * 512
    assert blocks == []


@pytest.mark.parametrize("legacy_blocks", [7, 8])
def test_the_redraw_of_legacy_looking_blocks_is_bounded(monkeypatch, legacy_blocks):
    # A padding that keeps giving such blocks would otherwise be drawn from without end: eight
    # draws, then the encryption fails.
    draws = []

    def encrypt_oaep(data, pem):
        draws.append((data, pem))
        return b"HYBR\0\0\0\0" if len(draws) <= legacy_blocks else b"\x01" * 8

    monkeypatch.setattr(rc, "_encrypt_oaep", encrypt_oaep)
    if legacy_blocks < 8:
        assert rc.encrypt_bytes(b"x", "pem") == b"\x01" * 8
    else:
        with pytest.raises(EncryptionError) as info:
            rc.encrypt_bytes(b"x", "pem")
        assert str(info.value).startswith("RSA encryption failed: ")
        assert info.value.__cause__ is None
    assert draws == [(b"x", "pem")] * 8


def test_decrypt_bytes_wrong_key_and_altered_block(rsa_keys, rsa_keys_other):
    block = rc.encrypt_bytes(b"secret", rsa_keys.public_pem)
    for blob, key in ((block, rsa_keys_other.private_pem), (flip(block, 7), rsa_keys.private_pem)):
        with pytest.raises(DecryptionError) as info:
            rc.decrypt_bytes(blob, key)
        assert_chained(info.value, "RSA decryption failed: ", ValueError)


def test_hybrid_core_is_found_at_call_time(monkeypatch):
    calls = []
    fake = types.SimpleNamespace(
        encrypt_bytes=lambda data, key: calls.append(("enc", len(data), key)) or b"ENV",
        decrypt_auto=lambda blob, key: calls.append(("dec", blob, key)) or b"PLAIN",
    )
    monkeypatch.setattr(velmor.hybrid, "core", fake)
    assert rc.encrypt_bytes(b"z" * 447, "pub") == b"ENV"
    assert rc.decrypt_bytes(b"blob", "priv") == b"PLAIN"
    assert calls == [("enc", 447, "pub"), ("dec", b"blob", "priv")]


def test_hybrid_core_is_found_in_the_module_registry():
    # As with the host's from-import: no attribute on the package, so the registered sub-module.
    namespace = vars(velmor.hybrid)
    saved = dict(namespace)  # restored whole, so the order of the names is kept
    try:
        del namespace["core"]
        for call in (lambda: rc.decrypt_bytes(b"x", "not a key"),
                     lambda: rc.encrypt_bytes(b"x" * 447, "not a key")):
            with pytest.raises(InvalidInputError):
                call()
    finally:
        namespace.clear()
        namespace.update(saved)


def test_threshold_is_read_when_called(monkeypatch):
    seen = []
    monkeypatch.setattr(rc, "MAX_OAEP_PLAINTEXT", 3)
    monkeypatch.setattr(rc, "_encrypt_oaep", lambda data, key: seen.append(data) or b"BLOCK")
    monkeypatch.setattr(hc, "encrypt_bytes", lambda data, key: b"ENVELOPE")
    assert rc.encrypt_bytes(b"abc", "k") == b"BLOCK"
    assert rc.encrypt_bytes(b"abcd", "k") == b"ENVELOPE"
    assert seen == [b"abc"]


# --- signatures -------------------------------------------------------------------------------


def test_sign_and_verify_bytes(rsa_keys, rsa_keys_other):
    signature = rc.sign_bytes(b"message", rsa_keys.private_pem)
    assert len(signature) == 512
    assert rc.verify_bytes(b"message", signature, rsa_keys.public_pem) is True
    assert rc.verify_bytes(b"other", signature, rsa_keys.public_pem) is False
    assert rc.verify_bytes(b"message", signature, rsa_keys_other.public_pem) is False
    assert rc.verify_bytes(b"message", flip(signature, 0), rsa_keys.public_pem) is False
    assert rc.verify_bytes(b"message", signature[:-1], rsa_keys.public_pem) is False
    # Standard RSASSA-PSS: SHA-256, MGF1-SHA-256, 32-byte salt.
    public = serialization.load_pem_public_key(rsa_keys.public_pem.encode())
    public.verify(
        signature,
        b"message",
        padding.PSS(mgf=padding.MGF1(hashes.SHA256()), salt_length=32),
        hashes.SHA256(),
    )


def test_sign_str_and_verify_str(rsa_keys):
    text = rc.sign_str("héllo", rsa_keys.private_pem)
    assert len(text) == 684 and text.endswith("=") and not text.endswith("==")
    assert rc.verify_str("héllo", text, rsa_keys.public_pem) is True
    assert rc.verify_str("hello", text, rsa_keys.public_pem) is False
    empty = rc.sign_str("", rsa_keys.private_pem)
    assert rc.verify_str("", empty, rsa_keys.public_pem) is True
    assert rc.verify_bytes(b"", base64.b64decode(empty), rsa_keys.public_pem) is True


def test_signatures_with_a_2048_bit_key_differ_each_time(rsa_2048_keys):
    a = rc.sign_bytes(b"m", rsa_2048_keys.private_pem)
    b = rc.sign_bytes(b"m", rsa_2048_keys.private_pem)
    assert len(a) == 256 and a != b
    assert rc.verify_bytes(b"m", a, rsa_2048_keys.public_pem)
    assert rc.verify_bytes(b"m", b, rsa_2048_keys.public_pem)


def test_each_signature_and_check_makes_its_own_pss(monkeypatch, rsa_2048_keys):
    made = []
    original = rc._pss

    def counting():
        p = original()
        made.append(p)
        return p

    monkeypatch.setattr(rc, "_pss", counting)
    signature = rc.sign_bytes(b"m", rsa_2048_keys.private_pem)
    assert rc.verify_bytes(b"m", signature, rsa_2048_keys.public_pem)
    assert len(made) == 2 and made[0] is not made[1]


@pytest.mark.parametrize("text", ["not base64!", "c2ln\n", "c2l", "c2ln=", "c-_w"])
def test_verify_str_answers_false_for_bad_base64_even_with_a_bad_key(text):
    assert rc.verify_str("m", text, "not a key") is False


def test_verify_str_with_good_base64_and_bad_key_raises():
    with pytest.raises(InvalidInputError):
        rc.verify_str("m", "c2ln", "not a key")


def test_signatures_with_a_key_of_another_algorithm(ec_keys, rsa_2048_keys):
    with pytest.raises(SignatureError) as info:
        rc.sign_bytes(b"m", ec_keys.private_pem)
    assert_chained(info.value, "RSA signing failed: ", TypeError)
    # verify_bytes catches only InvalidSignature: the EC key's own error comes out.
    with pytest.raises(TypeError):
        rc.verify_bytes(b"m", b"s" * 64, ec_keys.public_pem)


def test_text_functions_need_text(rsa_2048_keys):
    with pytest.raises(AttributeError):
        rc.encrypt_str(b"bytes", rsa_2048_keys.public_pem)
    with pytest.raises(AttributeError):
        rc.sign_str(b"bytes", rsa_2048_keys.private_pem)
    with pytest.raises(AttributeError):
        rc.verify_str(b"bytes", "c2ln", rsa_2048_keys.public_pem)


# --- text forms of encryption -----------------------------------------------------------------


@pytest.mark.parametrize("text", ["a", "héllo wörld ✓", "x" * 2000])
def test_encrypt_str_round_trip(text, rsa_keys):
    ciphertext = rc.encrypt_str(text, rsa_keys.public_pem)
    assert base64.b64decode(ciphertext, validate=True)
    assert rc.decrypt_str(ciphertext, rsa_keys.private_pem) == text


def test_encrypt_str_refuses_only_the_empty_text(rsa_2048_keys):
    with pytest.raises(InvalidInputError) as info:
        rc.encrypt_str("", "not a key")
    assert_plain(info.value, "Plaintext cannot be empty")
    text = rc.encrypt_str(" ", rsa_2048_keys.public_pem)
    assert rc.decrypt_str(text, rsa_2048_keys.private_pem) == " "


def test_decrypt_str_of_empty_text_reaches_the_rsa_reader(rsa_2048_keys):
    with pytest.raises(DecryptionError) as info:
        rc.decrypt_str("", rsa_2048_keys.private_pem)
    assert_chained(info.value, "RSA decryption failed: ", ValueError)


@pytest.mark.parametrize("text", ["QUJD\nREVG", "QUJD REVG", "QUJD!", "QUJDRA=", "QUJ-", 42])
def test_decrypt_str_refuses_bad_base64(text):
    with pytest.raises(DecryptionError) as info:
        rc.decrypt_str(text, "not a key")
    assert info.value.args == ("Ciphertext is not valid Base64",)
    assert isinstance(info.value.__cause__, (binascii.Error, TypeError))


def test_decrypt_str_refuses_non_utf8(rsa_2048_keys):
    text = base64.b64encode(rc.encrypt_bytes(b"\xff\xfe", rsa_2048_keys.public_pem)).decode()
    with pytest.raises(DecryptionError) as info:
        rc.decrypt_str(text, rsa_2048_keys.private_pem)
    assert info.value.args == ("Decrypted data is not valid UTF-8",)
    assert isinstance(info.value.__cause__, UnicodeDecodeError)


# --- DER wrapping -----------------------------------------------------------------------------


def test_rsa_algorithm_identifier():
    assert rc._RSA_ALG_ID == bytes.fromhex("300d06092a864886f70d0101010500")


@pytest.mark.parametrize(
    "n, octets",
    [(0, "00"), (1, "01"), (127, "7f"), (128, "8180"), (255, "81ff"), (256, "820100"),
     (65535, "82ffff"), (65536, "83010000"), (True, "01"), (2**64, "89010000000000000000")],
)
def test_der_len(n, octets):
    assert rc._der_len(n) == bytes.fromhex(octets)


@pytest.mark.parametrize("value, error", [(-1, ValueError), ("5", TypeError), (300.0, TypeError)])
def test_der_len_refuses_what_is_no_length(value, error):
    with pytest.raises(error):
        rc._der_len(value)


@pytest.mark.parametrize(
    "n, total, head",
    [(0, 20, "3012"), (109, 129, "307f"), (110, 131, "308180"),
     (126, 147, "308190"), (127, 149, "308192")],
)
def test_pkcs1_to_spki_lengths(n, total, head):
    out = rc._pkcs1_to_spki(b"\xab" * n)
    assert len(out) == total
    if head:
        assert out.hex().startswith(head)
    assert rc._RSA_ALG_ID in out
    bit_string = out[out.index(rc._RSA_ALG_ID) + 15:]
    expected_len = "7f" if n == 126 else "8180" if n == 127 else None
    if expected_len:
        assert bit_string.hex().startswith("03" + expected_len + "00")
    assert out.endswith(b"\xab" * n)


def test_pkcs1_to_spki_of_a_4096_bit_key(rsa_keys):
    public = serialization.load_pem_public_key(rsa_keys.public_pem.encode())
    pkcs1 = public.public_bytes(serialization.Encoding.DER, serialization.PublicFormat.PKCS1)
    assert len(pkcs1) == 526
    spki = rc._pkcs1_to_spki(pkcs1)
    assert len(spki) == 550
    assert spki[:4].hex() == "30820222"
    assert spki[4:19] == rc._RSA_ALG_ID
    assert spki[19:24].hex() == "0382020f00"
    assert spki[24:] == pkcs1
    assert spki == public.public_bytes(
        serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo
    )
    loaded = serialization.load_der_public_key(spki)
    assert loaded.public_numbers() == public.public_numbers()


def test_pkcs1_to_spki_reads_der_len_when_called(monkeypatch):
    monkeypatch.setattr(rc, "_der_len", lambda n: b"<%d>" % n)
    body = rc._RSA_ALG_ID + b"\x03<3>\x00ab"
    assert rc._pkcs1_to_spki(b"ab") == b"\x30<%d>" % len(body) + body


def test_pkcs1_to_spki_accepts_bytes_like_and_refuses_the_rest():
    assert rc._pkcs1_to_spki(bytearray(b"ab")) == rc._pkcs1_to_spki(b"ab")
    with pytest.raises(TypeError):
        rc._pkcs1_to_spki(5)
    with pytest.raises(TypeError):
        rc._pkcs1_to_spki("text")


# --- the coroutine module ---------------------------------------------------------------------


def test_coroutine_module_frame():
    names = [n for n in vars(velmor.rsa) if not (n.startswith("__") and n.endswith("__"))]
    assert names == [
        "annotations", "asyncio", "core", "new_key_pair", "encrypt", "decrypt",
        "encrypt_bytes", "decrypt_bytes", "sign", "verify", "sign_bytes", "verify_bytes",
    ]
    assert velmor.rsa.__all__ == [
        "new_key_pair", "encrypt", "decrypt", "encrypt_bytes", "decrypt_bytes", "sign",
        "verify", "sign_bytes", "verify_bytes", "core",
    ]
    assert velmor.rsa.core is rc
    for name in velmor.rsa.__all__[:-1]:
        assert inspect.iscoroutinefunction(getattr(velmor.rsa, name))
    assert str(inspect.signature(velmor.rsa.verify)) == (
        "(plaintext: 'str', signature_b64: 'str', public_pem: 'str') -> 'bool'"
    )
    assert str(inspect.signature(velmor.rsa.new_key_pair)) == "() -> 'tuple[str, str]'"


def test_coroutine_verify_answers_as_verify_str(rsa_keys):
    signature = rc.sign_str("text", rsa_keys.private_pem)
    for args in (
        ("text", signature, rsa_keys.public_pem),
        ("other", signature, rsa_keys.public_pem),
        ("text", "not base64!", "not a key"),
    ):
        assert asyncio.run(velmor.rsa.verify(*args)) is rc.verify_str(*args)


def test_coroutines_round_trip(rsa_keys):
    async def main():
        text = await velmor.rsa.encrypt(public_pem=rsa_keys.public_pem, plaintext="hi ✓")
        blob = await velmor.rsa.encrypt_bytes(b"b" * 500, rsa_keys.public_pem)
        signature = await velmor.rsa.sign_bytes(b"m", rsa_keys.private_pem)
        return (
            await velmor.rsa.decrypt(text, rsa_keys.private_pem),
            await velmor.rsa.decrypt_bytes(blob, rsa_keys.private_pem),
            await velmor.rsa.verify_bytes(b"m", signature, rsa_keys.public_pem),
        )

    assert asyncio.run(main()) == ("hi ✓", b"b" * 500, True)
    with pytest.raises(InvalidInputError) as info:
        asyncio.run(velmor.rsa.sign("m", private_pem="not a key"))
    assert_chained(info.value, PRIVATE_PREFIX, ValueError)


def test_coroutines_hand_over_arguments_in_order(monkeypatch):
    seen = []
    monkeypatch.setattr(
        rc, "verify_bytes", lambda *args: seen.append((args, threading.current_thread())) or 7
    )
    monkeypatch.setattr(rc, "new_key_pair", lambda: ("priv", "pub"))

    async def main():
        a = await velmor.rsa.verify_bytes(public_pem="k", signature=b"s", data=b"d")
        b = await velmor.rsa.new_key_pair()
        return a, b

    assert asyncio.run(main()) == (7, ("priv", "pub"))
    assert seen[0][0] == (b"d", b"s", "k")
    assert seen[0][1] is not threading.main_thread()


def test_coroutines_check_arity_at_call_and_values_at_await():
    with pytest.raises(TypeError):
        velmor.rsa.verify("a", "b")
    with pytest.raises(TypeError):
        velmor.rsa.new_key_pair(1)
    coroutine = velmor.rsa.encrypt_bytes(b"", "not a key")
    with pytest.raises(InvalidInputError) as info:
        asyncio.run(coroutine)
    assert_plain(info.value, "Data cannot be empty")


# --- threads ----------------------------------------------------------------------------------


def test_many_threads_at_once(rsa_2048_keys):
    def work(i):
        data = bytes([i]) * (1 + i * 11)
        block = rc.encrypt_bytes(data, rsa_2048_keys.public_pem)
        signature = rc.sign_bytes(data, rsa_2048_keys.private_pem)
        return (
            rc.decrypt_bytes(block, rsa_2048_keys.private_pem) == data
            and rc.verify_bytes(data, signature, rsa_2048_keys.public_pem)
        )

    with ThreadPoolExecutor(max_workers=8) as pool:
        assert all(pool.map(work, range(16)))
