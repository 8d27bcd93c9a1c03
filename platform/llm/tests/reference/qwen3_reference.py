#!/usr/bin/python3
"""Independent numpy reference of the Qwen3 forward pass for the tiny test
models. It reads the model folders that velto_llm_make_tiny_model writes
(config.json, model.safetensors with MLX 4-bit weights), computes in float64
without any cache (every step recomputes the whole sequence) and writes the
golden values that the C++ tests compare against.

Regenerate:
  build/ci/platform/llm/tests/velto_llm_make_tiny_model /tmp/tiny
  /usr/bin/python3 platform/llm/tests/reference/qwen3_reference.py /tmp/tiny \
      > platform/llm/tests/reference/golden.json
"""
import json
import struct
import sys

import numpy as np

PROMPT = [5, 17, 42, 99, 3, 250, 7, 128, 64, 33, 200, 11, 90, 150, 77, 18, 240, 9, 101, 55]
STEPS = 8


def read_safetensors(path):
    with open(path, "rb") as f:
        data = f.read()
    (n,) = struct.unpack("<Q", data[:8])
    header = json.loads(data[8 : 8 + n])
    base = 8 + n
    out = {}
    for name, info in header.items():
        if name == "__metadata__":
            continue
        b, e = info["data_offsets"]
        raw = data[base + b : base + e]
        shape = info["shape"]
        dt = info["dtype"]
        if dt == "U32":
            arr = np.frombuffer(raw, dtype="<u4").reshape(shape)
        elif dt == "BF16":
            u16 = np.frombuffer(raw, dtype="<u2").astype(np.uint32) << 16
            arr = u16.view(np.float32).reshape(shape)
        elif dt == "F16":
            arr = np.frombuffer(raw, dtype="<f2").astype(np.float32).reshape(shape)
        elif dt == "F32":
            arr = np.frombuffer(raw, dtype="<f4").reshape(shape)
        else:
            raise ValueError(dt)
        out[name] = arr
    return out


def dequantize(w, scales, biases, group_size):
    rows, packed = w.shape
    cols = packed * 8
    shifts = np.arange(8, dtype=np.uint32) * 4
    q = ((w[:, :, None] >> shifts[None, None, :]) & 15).reshape(rows, cols).astype(np.float64)
    s = np.repeat(scales.astype(np.float64), group_size, axis=1)
    b = np.repeat(biases.astype(np.float64), group_size, axis=1)
    return s * q + b


def rms_norm(x, w, eps):
    return w * (x / np.sqrt(np.mean(x * x, axis=-1, keepdims=True) + eps))


def rope(x, positions, base):
    d = x.shape[-1]
    half = d // 2
    freq = np.exp(-np.arange(half) * np.log(base) / half)
    theta = positions[:, None] * freq[None, :]  # [L, half]
    c = np.cos(theta)[:, None, :]
    s = np.sin(theta)[:, None, :]
    x1, x2 = x[..., :half], x[..., half:]
    return np.concatenate([x1 * c - x2 * s, x1 * s + x2 * c], axis=-1)


class Model:
    def __init__(self, folder):
        self.cfg = json.load(open(folder + "/config.json"))
        t = read_safetensors(folder + "/model.safetensors")
        gs = self.cfg["quantization"]["group_size"]
        self.W = {}
        for name in t:
            if name.endswith(".scales"):
                p = name[: -len(".scales")]
                self.W[p] = dequantize(t[p + ".weight"], t[p + ".scales"], t[p + ".biases"], gs)
        self.N = {k: v.astype(np.float64) for k, v in t.items() if k.endswith("norm.weight")}

    def logits(self, tokens):
        c = self.cfg
        eps = c["rms_norm_eps"]
        nh, nkv, d = c["num_attention_heads"], c["num_key_value_heads"], c["head_dim"]
        L = len(tokens)
        pos = np.arange(L, dtype=np.float64)
        h = self.W["model.embed_tokens"][tokens]
        mask = np.triu(np.full((L, L), -np.inf), 1)
        for i in range(c["num_hidden_layers"]):
            p = "model.layers.%d." % i
            x = rms_norm(h, self.N[p + "input_layernorm.weight"], eps)
            q = (x @ self.W[p + "self_attn.q_proj"].T).reshape(L, nh, d)
            k = (x @ self.W[p + "self_attn.k_proj"].T).reshape(L, nkv, d)
            v = (x @ self.W[p + "self_attn.v_proj"].T).reshape(L, nkv, d)
            q = rope(rms_norm(q, self.N[p + "self_attn.q_norm.weight"], eps), pos, c["rope_theta"])
            k = rope(rms_norm(k, self.N[p + "self_attn.k_norm.weight"], eps), pos, c["rope_theta"])
            o = np.zeros((L, nh, d))
            for hd in range(nh):
                j = hd // (nh // nkv)
                s = q[:, hd, :] @ k[:, j, :].T / np.sqrt(d) + mask
                s = np.exp(s - s.max(axis=1, keepdims=True))
                s /= s.sum(axis=1, keepdims=True)
                o[:, hd, :] = s @ v[:, j, :]
            h = h + o.reshape(L, nh * d) @ self.W[p + "self_attn.o_proj"].T
            x = rms_norm(h, self.N[p + "post_attention_layernorm.weight"], eps)
            g = x @ self.W[p + "mlp.gate_proj"].T
            u = x @ self.W[p + "mlp.up_proj"].T
            h = h + (g / (1 + np.exp(-g)) * u) @ self.W[p + "mlp.down_proj"].T
        h = rms_norm(h[-1], self.N["model.norm.weight"], eps)
        head = self.W["model.embed_tokens"] if c["tie_word_embeddings"] else self.W["lm_head"]
        return head @ h


def case(folder):
    m = Model(folder)
    tokens = list(PROMPT)
    steps = []
    for _ in range(STEPS):
        z = m.logits(tokens)
        top = np.sort(z)[-2:]
        nxt = int(np.argmax(z))
        steps.append({"logits": [float("%.9g" % v) for v in z], "next": nxt, "margin": float(top[1] - top[0])})
        tokens.append(nxt)
    return {"prompt": PROMPT, "steps": steps}


def main():
    root = sys.argv[1]
    out = {name: case(root + "/" + name) for name in ("tied", "untied")}
    json.dump(out, sys.stdout, indent=None)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
