#!/usr/bin/env python3
"""Writes fuzz/seeds/<target>/ from the tests' own fixtures and examples.

Run from anywhere: python3 fuzz/make_seeds.py [shared-folder]. The shared
folder (with fixtures/qwen3-tokenizer) defaults to ../shared or ../../shared
beside the checkout. Seeds are small on purpose: libFuzzer's input length
limit follows the largest seed.
"""
import json
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
seeds = os.path.join(here, "seeds")


def shared_folder():
    if len(sys.argv) > 1:
        return sys.argv[1]
    for c in (os.path.join(root, "..", "shared"), os.path.join(root, "..", "..", "shared")):
        if os.path.isdir(os.path.join(c, "fixtures", "qwen3-tokenizer")):
            return c
    sys.exit("no shared folder with fixtures/qwen3-tokenizer; give it as the argument")


def write(target, name, data):
    d = os.path.join(seeds, target)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


qwen = os.path.join(shared_folder(), "fixtures", "qwen3-tokenizer")

# --- tokenizer.json: the Qwen3 file's structure with a byte-level vocabulary.
def byte_chars():
    printable = list(range(0x21, 0x7F)) + list(range(0xA1, 0xAD)) + list(range(0xAE, 0x100))
    out, extra = [], 0
    for b in range(256):
        if b in printable:
            out.append(chr(b))
        else:
            out.append(chr(0x100 + extra))
            extra += 1
    return out


real = json.load(open(os.path.join(qwen, "tokenizer.json"), encoding="utf-8"))
vocab = {c: i for i, c in enumerate(byte_chars())}
for word in ["he", "hel", "hell", "hello", "Ġw", "Ġwo", "Ġwor", "Ġworl", "Ġworld"]:
    vocab[word] = len(vocab)
merges = ["h e", "he l", "hel l", "hell o", "Ġ w", "Ġw o", "Ġwo r", "Ġwor l", "Ġworl d"]
small = dict(real)
small["model"] = dict(real["model"], vocab=vocab, merges=merges)
small["added_tokens"] = [dict(t, id=len(vocab) + k) for k, t in enumerate(real["added_tokens"][:4])]
texts = json.load(open(os.path.join(qwen, "encodings.json"), encoding="utf-8"))
sample = texts[0]["text"] if texts and isinstance(texts[0], dict) else "hello world"
base = json.dumps(small, ensure_ascii=False)
write("fuzz_tokenizer", "qwen3-structure", base + "\0" + sample)
write("fuzz_tokenizer", "qwen3-structure-special", base + "\0" + "<|im_start|>user\nhello world<|im_end|>\n")
gpt2 = dict(small, pre_tokenizer={"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": False,
                                  "use_regex": True}, normalizer=None)
write("fuzz_tokenizer", "gpt2-byte-level", json.dumps(gpt2, ensure_ascii=False) + "\0hello  world 123!\n")

# --- chat templates: Qwen3's, and every template of the feature table.
config = json.load(open(os.path.join(qwen, "tokenizer_config.json"), encoding="utf-8"))
cases = json.load(open(os.path.join(root, "platform", "tokenizer", "tests", "data", "jinja_cases.json"), encoding="utf-8"))
for target in ("fuzz_jinja_bytes", "fuzz_jinja_utf8"):
    write(target, "qwen3-chat-template", config["chat_template"])
    for k, c in enumerate(cases):
        write(target, "case-%03d" % k, c["template"])

# --- safetensors: small files of every dtype, the header at every offset mod 4.
def safetensors(tensors, past=0, metadata={"format": "mlx"}):
    header, data = {}, b""
    if metadata is not None:
        header["__metadata__"] = metadata
    for name, dtype, shape, raw in tensors:
        header[name] = {"dtype": dtype, "shape": shape, "data_offsets": [len(data), len(data) + len(raw)]}
        data += raw
    h = json.dumps(header, separators=(",", ":"))
    while len(h) % 4 != past:
        h += " "
    return struct.pack("<Q", len(h)) + h.encode() + data


tensors = [("w", "U32", [2, 1], struct.pack("<2I", 0x12345678, 7)),
           ("s", "BF16", [2, 1], b"\x80\x3f\x00\x40"),
           ("b", "F16", [2], b"\x00\x3c\x00\xc0"),
           ("n", "F32", [1, 2], struct.pack("<2f", 1.5, -2.0)),
           ("e", "F32", [0], b"")]
write("fuzz_safetensors", "every-dtype", safetensors(tensors))
write("fuzz_safetensors", "no-metadata", safetensors(tensors[:1], 0, None))
speech = open(os.path.join(root, "platform", "speech", "tests", "data", "tiny", "model.safetensors"), "rb").read()
n = struct.unpack("<Q", speech[:8])[0]
write("fuzz_safetensors", "speech-tiny-header", speech[:8 + n])

# --- config.json files of both runtimes.
llm = {"architectures": ["Qwen3ForCausalLM"], "model_type": "qwen3", "hidden_size": 2560, "num_hidden_layers": 36,
       "intermediate_size": 9728, "num_attention_heads": 32, "num_key_value_heads": 8, "head_dim": 128,
       "vocab_size": 151936, "max_position_embeddings": 40960, "rope_theta": 1000000, "rope_scaling": None,
       "rms_norm_eps": 1e-06, "tie_word_embeddings": True, "bos_token_id": 151643,
       "eos_token_id": [151645, 151643], "torch_dtype": "bfloat16",
       "quantization": {"group_size": 64, "bits": 4, "model.embed_tokens": {"group_size": 64, "bits": 4},
                        "lm_head": False}}
write("fuzz_llm_config", "qwen3-4b-4bit", json.dumps(llm, indent=2))
write("fuzz_llm_config", "defaults", json.dumps({k: llm[k] for k in ("model_type", "hidden_size", "num_hidden_layers",
                                                                      "intermediate_size", "num_attention_heads",
                                                                      "vocab_size")}))
write("fuzz_speech_config", "tiny", open(os.path.join(root, "platform", "speech", "tests", "data", "tiny",
                                                      "config.json"), "rb").read())

# --- the update feed.
def feed(items):
    xml = '<?xml version="1.0"?><rss version="2.0" xmlns:velto="urn:velto:appcast"><channel><title>Velto</title>'
    for version, display in items:
        xml += "<item><title>Velto</title><link>https://example.org/releases/%s</link>" % version
        xml += "<velto:version>%s</velto:version>" % version
        if display:
            xml += "<velto:displayVersion>%s</velto:displayVersion>" % display
        xml += "</item>"
    return xml + "</channel></rss>"


write("fuzz_update_feed", "two-releases", feed([("0.2.0", "0.2"), ("1.10.0b2", "")]))
write("fuzz_update_feed", "empty-channel", feed([]))

# --- the settings document and the history file, as the store tests write them.
settings = {"rawMode": False, "language": "en", "idleUnloadLlm": False,
            "dictionary": [{"id": "3F2504E0-4F89-41D3-9A0C-0305E82C3301", "term": "Kubernetes",
                            "soundsLike": "cooper netties, kuber nets"}],
            "toneOverrides": [], "hotkeyKey": "rightCommand", "hotkeyToggle": False,
            "sttModelId": "mlx-community/parakeet-tdt-0.6b-v3", "llmModelId": "mlx-community/Qwen3-4B-4bit",
            "soundCues": True, "insertMode": "autoPaste", "onboardingComplete": False, "selectedTier": "medium",
            "backtrackCorrection": True, "voiceCommands": True,
            "snippets": [{"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "trigger": "addr", "expansion": "1 Main St"}],
            "historyEnabled": False, "historyRetention": "days30",
            "customModes": [{"id": "7D444840-9DC0-11D1-B245-5FFDCE74FAD2", "name": "Mail", "instructions": "Be brief."}],
            "appModes": [{"id": "9A6B3C2D-1E4F-4A5B-8C7D-6E5F4A3B2C1D", "bundleId": "org.kde.kate", "modeId": "formal"}]}
write("fuzz_settings_document", "full", json.dumps(settings))
write("fuzz_settings_document", "legacy", json.dumps(dict((k, v) for k, v in settings.items() if k != "appModes")))
entry = {"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "date": 1, "raw": "a", "cleaned": "b", "appBundleId": "",
         "appName": "", "audioSeconds": 1.5, "inserted": True}
write("fuzz_history_file", "two-entries",
      json.dumps({"entries": [entry, dict(entry, id="3F2504E0-4F89-41D3-9A0C-0305E82C3301", date=7.25e8,
                                          raw="héllo", appBundleId="org.kde.kate", appName="Kate")]}))


# --- the C boundary: entry byte, flags byte, then 16-bit length-prefixed arguments.
def u32(v):
    return struct.pack(">I", v)


def text(s):
    b = s.encode()
    return u32(len(b)) + b


def ffi(entry, flags, *args):
    out = bytes([entry, flags])
    for a in args:
        if isinstance(a, str):
            a = a.encode()
        out += struct.pack(">H", len(a)) + a
    return out


mode = text("neutral") + text("Neutral") + u32(4) + text("")
settings_bytes = u32(1) + text("rightCommand") + text("en") + b"\0" + text("stt") + text("llm") + b"\0\1\1"
dictionary = u32(1) + text("Kubernetes") + u32(1) + text("cooper netties")
snippets = u32(1) + text("addr") + text("1 Main St")
samples = u32(2) + struct.pack(">2f", 0.25, -1.0)
write("fuzz_core_ffi", "voice-commands", ffi(0, 1, "one new line two period"))
write("fuzz_core_ffi", "cleanup-prompt", ffi(1, 0, "um so hello", text("org.kde.kate") + text("Kate")))
write("fuzz_core_ffi", "builtin-tone", ffi(4, 0, "formal"))
write("fuzz_core_ffi", "tier-option", ffi(9, 0, u32(2)))
write("fuzz_core_ffi", "dictionary", ffi(11, 0, dictionary, "deploy to cooper netties"))
write("fuzz_core_ffi", "snippets", ffi(12, 0, snippets, "my addr please"))
write("fuzz_core_ffi", "session", ffi(13, 0, u32(1), u32(2), u32(3)))
write("fuzz_core_ffi", "pipeline", ffi(14, 1, mode, settings_bytes, dictionary, snippets, samples, u32(1)))


# --- reproducers of mended faults: each failed before its mend.
def repro(target, name, data):
    global seeds
    kept, seeds = seeds, os.path.join(here, "reproducers")
    write(target, name, data)
    seeds = kept


repro("fuzz_jinja_bytes", "repr-of-stray-lead-byte", b"{{ ['\xf0'] }}")
repro("fuzz_jinja_bytes", "find-on-cut-sequence", b"{{ 'a\xe2\x82'.find('b') }}{{ 'x\xf0'[::-1] }}")
repro("fuzz_jinja_bytes", "range-wraps-at-the-limit",
      "{% for i in range(9223372036854775800, 9223372036854775807, 3) %}{{ i }},{% endfor %}")
repro("fuzz_jinja_bytes", "range-step-past-the-limit", "{{ range(0, 9223372036854775807, 4611686018427387904)|list }}")
repro("fuzz_jinja_bytes", "slice-step-past-the-limit", "{{ 'abc'[1::9223372036854775807] }}")
runaway = dict(small, pre_tokenizer={"type": "Sequence", "pretokenizers": [
    {"type": "Split", "pattern": {"Regex": "([^Z]|[^Z])*Z"}, "behavior": "Isolated", "invert": False},
    {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": False, "use_regex": False}]})
repro("fuzz_tokenizer", "runaway-split-pattern", json.dumps(runaway, ensure_ascii=False) + "\0" + "a" * 40)
repro("fuzz_llm_config", "rope-theta-past-float", json.dumps(dict(llm, rope_theta=1e300)))
repro("fuzz_llm_config", "eps-past-float", json.dumps(dict(llm, rms_norm_eps=1e300)))
repro("fuzz_llm_config", "head-dim-zero", json.dumps(dict((k, v) for k, v in llm.items() if k != "head_dim") |
                                                     {"hidden_size": 16, "num_attention_heads": 32}))
for past in range(1, 4):
    repro("fuzz_safetensors", "unaligned-header-%d" % past, safetensors(tensors, past))
# Finite values whose range is past the float limit: the whole-tensor scale
# must not become infinite (run on every kernel set by fuzz_one.sh).
repro("fuzz_safetensors", "range-past-the-float-limit",
      safetensors([("w", "F32", [2, 4], struct.pack("<8f", 3e38, -3e38, 0.0, 1.0, -3e38, 3e38, 2.5, -1.0))]))

# Both template targets read the same inputs.
for folder in (seeds, os.path.join(here, "reproducers")):
    link = os.path.join(folder, "fuzz_jinja_utf8")
    if not os.path.lexists(link):
        os.symlink("fuzz_jinja_bytes", link)
