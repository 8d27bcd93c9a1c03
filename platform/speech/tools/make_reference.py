#!/usr/bin/python3
"""Writes the tiny Parakeet TDT test model and its golden outputs.

An independent numpy reference of the recogniser, written from the trained
model's definition in the layout torch uses (NCHW convolutions, the
padding trick for the relative shift, librosa's form of the Slaney
filterbank), all in float64. Run it with Debian's /usr/bin/python3 (numpy):

    /usr/bin/python3 platform/speech/tools/make_reference.py

It writes platform/speech/tests/data/tiny/: config.json and model.safetensors
(random weights with the real tensor names), waveform.f32 (the input),
mel.f32, encoder.f32, logits0.f32 and golden.json (tokens and text).
"""

import json
import os
import struct

import numpy as np

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "tiny")

# Shrunk widths, real structure.
FEAT, C, D, HEADS, FFX, KERNEL, LAYERS = 128, 8, 32, 2, 2, 9, 2
PRED, JOINT = 16, 16
DURATIONS = [0, 1, 2, 3, 4]
VOCAB = ["<unk>", "\u2581the", "\u2581a", "s", "\u2581cat", "ed", "\u2581sat", "ing", "\u2581on", "\u2581mat",
         "<0x21>", "\u2581\u00e9t\u00e9", "\u2581", "er", "\u2581dog", "ly", "\u2581run", "<0xC3>", "<0xA9>",
         "\u2581big", "n", "t", "\u2581so", "."]
V = len(VOCAB)
MAX_SYMBOLS = 10


# ---------------------------------------------------------------- weights

def make_weights(rng):
    w = {}

    def lin(name, out, inp, bias=True, shape=None):
        w[name + ".weight"] = (rng.standard_normal((out, inp)) / np.sqrt(inp)).reshape(shape or (out, inp))
        if bias:
            w[name + ".bias"] = rng.standard_normal(out) * 0.1

    def norm(name, d):
        w[name + ".weight"] = 1.0 + 0.1 * rng.standard_normal(d)
        w[name + ".bias"] = 0.1 * rng.standard_normal(d)

    pre = "encoder.pre_encode."
    w[pre + "conv.0.weight"] = rng.standard_normal((C, 3, 3, 1)) / 3.0
    w[pre + "conv.0.bias"] = 0.1 * rng.standard_normal(C)
    for i in (2, 5):
        w[pre + "conv.%d.weight" % i] = rng.standard_normal((C, 3, 3, 1)) / 3.0
        w[pre + "conv.%d.bias" % i] = 0.1 * rng.standard_normal(C)
    for i in (3, 6):
        lin(pre + "conv.%d" % i, C, C, shape=(C, 1, 1, C))
    lin(pre + "out", D, C * 16)
    dk = D // HEADS
    for i in range(LAYERS):
        p = "encoder.layers.%d." % i
        for ff in ("1", "2"):
            norm(p + "norm_feed_forward" + ff, D)
            lin(p + "feed_forward" + ff + ".linear1", D * FFX, D)
            lin(p + "feed_forward" + ff + ".linear2", D, D * FFX)
        norm(p + "norm_self_att", D)
        for n in ("q", "k", "v", "out"):
            lin(p + "self_attn.linear_" + n, D, D)
        lin(p + "self_attn.linear_pos", D, D, bias=False)
        w[p + "self_attn.pos_bias_u"] = 0.1 * rng.standard_normal((HEADS, dk))
        w[p + "self_attn.pos_bias_v"] = 0.1 * rng.standard_normal((HEADS, dk))
        norm(p + "norm_conv", D)
        lin(p + "conv.pointwise_conv1", 2 * D, D, shape=(2 * D, 1, D))
        w[p + "conv.depthwise_conv.weight"] = rng.standard_normal((D, KERNEL, 1)) / 3.0
        w[p + "conv.depthwise_conv.bias"] = 0.1 * rng.standard_normal(D)
        w[p + "conv.batch_norm.weight"] = 1.0 + 0.1 * rng.standard_normal(D)
        w[p + "conv.batch_norm.bias"] = 0.1 * rng.standard_normal(D)
        w[p + "conv.batch_norm.running_mean"] = 0.1 * rng.standard_normal(D)
        w[p + "conv.batch_norm.running_var"] = rng.uniform(0.5, 1.5, D)
        lin(p + "conv.pointwise_conv2", D, D, shape=(D, 1, D))
        norm(p + "norm_out", D)
    emb = rng.standard_normal((V + 1, PRED))
    emb[V] = 0.0  # the blank is the zero padding row
    w["decoder.prediction.embed.weight"] = emb
    for n in range(2):
        p = "decoder.prediction.dec_rnn.lstm.%d." % n
        w[p + "Wx"] = rng.standard_normal((4 * PRED, PRED)) / np.sqrt(PRED)
        w[p + "Wh"] = rng.standard_normal((4 * PRED, PRED)) / np.sqrt(PRED)
        w[p + "bias"] = 0.1 * rng.standard_normal(4 * PRED)
    lin("joint.enc", JOINT, D)
    lin("joint.pred", JOINT, PRED)
    lin("joint.joint_net.2", V + 1 + len(DURATIONS), JOINT)
    # Sharper joint, so that the frames and the emitted tokens steer the path.
    w["joint.enc.weight"] *= 3.0
    w["joint.pred.weight"] *= 3.0
    w["joint.joint_net.2.weight"] *= 2.0
    # Stored as float32; the reference computes with exactly those values.
    return {k: v.astype(np.float32) for k, v in w.items()}


def write_safetensors(path, tensors):
    header, offset, blobs = {}, 0, []
    for name, arr in tensors.items():
        data = np.ascontiguousarray(arr, dtype="<f4").tobytes()
        header[name] = {"dtype": "F32", "shape": list(arr.shape), "data_offsets": [offset, offset + len(data)]}
        offset += len(data)
        blobs.append(data)
    header["__metadata__"] = {"format": "mlx"}
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * ((8 - len(text) % 8) % 8)
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)))
        f.write(text)
        for b in blobs:
            f.write(b)


def config():
    return {
        "target": "nemo.collections.asr.models.rnnt_bpe_models.EncDecRNNTBPEModel",
        "preprocessor": {"sample_rate": 16000, "window_size": 0.025, "window_stride": 0.01, "window": "hann",
                         "features": FEAT, "n_fft": 512, "normalize": "per_feature", "dither": 1e-5,
                         "pad_to": 0, "pad_value": 0.0},
        "encoder": {"feat_in": FEAT, "n_layers": LAYERS, "d_model": D, "n_heads": HEADS,
                    "ff_expansion_factor": FFX, "subsampling": "dw_striding", "subsampling_factor": 8,
                    "subsampling_conv_channels": C, "self_attention_model": "rel_pos",
                    "conv_kernel_size": KERNEL, "pos_emb_max_len": 5000, "untie_biases": True,
                    "xscaling": True, "causal_downsampling": False, "att_context_size": [-1, -1]},
        "decoder": {"vocab_size": V, "blank_as_pad": True, "prednet": {"pred_hidden": PRED, "pred_rnn_layers": 2}},
        "joint": {"num_classes": V, "vocabulary": VOCAB, "num_extra_outputs": len(DURATIONS),
                  "jointnet": {"joint_hidden": JOINT, "activation": "relu", "encoder_hidden": D,
                               "pred_hidden": PRED}},
        "decoding": {"model_type": "tdt", "durations": DURATIONS, "greedy": {"max_symbols": MAX_SYMBOLS}},
        "model_defaults": {"tdt_durations": DURATIONS},
    }


# ---------------------------------------------------------------- frontend

def slaney_mel_filterbank(sr=16000, n_fft=512, n_mels=128, fmin=0.0, fmax=8000.0):
    # librosa.filters.mel(norm="slaney", htk=False), restated.
    f_sp = 200.0 / 3
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = np.log(6.4) / 27.0

    def hz_to_mel(f):
        f = np.asanyarray(f, dtype=np.float64)
        m = f / f_sp
        return np.where(f >= min_log_hz, min_log_mel + np.log(np.maximum(f, 1e-10) / min_log_hz) / logstep, m)

    def mel_to_hz(m):
        m = np.asanyarray(m, dtype=np.float64)
        f = f_sp * m
        return np.where(m >= min_log_mel, min_log_hz * np.exp(logstep * (m - min_log_mel)), f)

    fftfreqs = np.fft.rfftfreq(n_fft, 1.0 / sr)
    mel_f = mel_to_hz(np.linspace(hz_to_mel(fmin), hz_to_mel(fmax), n_mels + 2))
    fdiff = np.diff(mel_f)
    ramps = np.subtract.outer(mel_f, fftfreqs)
    weights = np.zeros((n_mels, len(fftfreqs)))
    for i in range(n_mels):
        lower = -ramps[i] / fdiff[i]
        upper = ramps[i + 2] / fdiff[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    enorm = 2.0 / (mel_f[2:n_mels + 2] - mel_f[:n_mels])
    return weights * enorm[:, None]


def mel_features(x):
    x = x.astype(np.float64)
    n = len(x)
    valid = n // 160
    y = np.concatenate([x[:1], x[1:] - 0.97 * x[:-1]])
    # torch.stft(n_fft=512, hop=160, win_length=400, center=True, pad_mode="constant",
    # window=hann(400, periodic=False)): the window centred in the 512-sample frame.
    win = np.zeros(512)
    win[56:456] = np.hanning(400)
    padded = np.pad(y, (256, 256))
    frames = n // 160 + 1
    spec = np.stack([np.fft.rfft(padded[160 * t:160 * t + 512] * win) for t in range(frames)], axis=1)
    power = np.abs(spec) ** 2.0
    mel = slaney_mel_filterbank() @ power
    logmel = np.log(mel + 2.0 ** -24)
    v = logmel[:, :valid]
    mean = v.mean(axis=1, keepdims=True)
    std = v.std(axis=1, ddof=1, keepdims=True) if valid > 1 else np.zeros_like(mean)
    out = (logmel - mean) / (std + 1e-5)
    out[:, valid:] = 0.0
    return out[:, :valid]  # [128, L]


# ---------------------------------------------------------------- encoder

def conv2d_s2(x, w, b, groups):
    # x [Cin, H, W]; w torch layout [Cout, Cin/groups, 3, 3]; stride 2, padding 1.
    cin, h, wd = x.shape
    cout = w.shape[0]
    ho, wo = (h - 1) // 2 + 1, (wd - 1) // 2 + 1
    xp = np.pad(x, ((0, 0), (1, 1), (1, 1)))
    out = np.zeros((cout, ho, wo)) + b[:, None, None]
    per = cout // groups
    for o in range(cout):
        g = o // per
        for ci in range(w.shape[1]):
            src = xp[g * w.shape[1] + ci]
            for dt in range(3):
                for df in range(3):
                    out[o] += w[o, ci, dt, df] * src[dt:dt + 2 * ho:2, df:df + 2 * wo:2]
    return out


def layer_norm(x, g, b):
    mu = x.mean(-1, keepdims=True)
    var = ((x - mu) ** 2).mean(-1, keepdims=True)
    return (x - mu) / np.sqrt(var + 1e-5) * g + b


def silu(x):
    return x / (1.0 + np.exp(-x))


def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


def rel_shift_trick(x):
    # NeMo: pad one zero column on the left, view as [P+1, T], drop a row, view back.
    h, t, p = x.shape
    x = np.pad(x, ((0, 0), (0, 0), (1, 0)))
    x = x.reshape(h, p + 1, t)[:, 1:].reshape(h, t, p)
    return x[:, :, :t]


def rel_shift_index(x):
    h, t, p = x.shape
    i = np.arange(t)[:, None]
    j = np.arange(t)[None, :]
    return x[:, i, t - 1 - i + j]


def encoder(w, feats):
    g = lambda n: w[n].astype(np.float64)
    pre = "encoder.pre_encode."
    to_torch = lambda a: a.transpose(0, 3, 1, 2)  # [out, kh, kw, in] -> [out, in, kh, kw]
    x = feats[None]  # [1, time, freq]
    x = np.maximum(conv2d_s2(x, to_torch(g(pre + "conv.0.weight")), g(pre + "conv.0.bias"), 1), 0)
    x = conv2d_s2(x, to_torch(g(pre + "conv.2.weight")), g(pre + "conv.2.bias"), C)
    x = np.einsum("oi,itf->otf", g(pre + "conv.3.weight")[:, 0, 0, :], x) + g(pre + "conv.3.bias")[:, None, None]
    x = np.maximum(x, 0)
    x = conv2d_s2(x, to_torch(g(pre + "conv.5.weight")), g(pre + "conv.5.bias"), C)
    x = np.einsum("oi,itf->otf", g(pre + "conv.6.weight")[:, 0, 0, :], x) + g(pre + "conv.6.bias")[:, None, None]
    x = np.maximum(x, 0)
    T = x.shape[1]
    x = x.transpose(1, 0, 2).reshape(T, -1)  # channel-major flattening
    x = x @ g(pre + "out.weight").T + g(pre + "out.bias")
    x = x * np.sqrt(D)

    pos = np.arange(T - 1, -T, -1, dtype=np.float64)[:, None]
    div = np.exp(np.arange(0, D, 2, dtype=np.float64) * -(np.log(10000.0) / D))
    pe = np.zeros((2 * T - 1, D))
    pe[:, 0::2] = np.sin(pos * div)
    pe[:, 1::2] = np.cos(pos * div)

    dk = D // HEADS
    lin = lambda z, n, bias=True: z @ g(n + ".weight").reshape(g(n + ".weight").shape[0], -1).T + (
        g(n + ".bias") if bias else 0)
    for i in range(LAYERS):
        p = "encoder.layers.%d." % i
        for ff in ("1",):
            z = layer_norm(x, g(p + "norm_feed_forward1.weight"), g(p + "norm_feed_forward1.bias"))
            x = x + 0.5 * lin(silu(lin(z, p + "feed_forward1.linear1")), p + "feed_forward1.linear2")
        z = layer_norm(x, g(p + "norm_self_att.weight"), g(p + "norm_self_att.bias"))
        q = lin(z, p + "self_attn.linear_q").reshape(T, HEADS, dk).transpose(1, 0, 2)
        k = lin(z, p + "self_attn.linear_k").reshape(T, HEADS, dk).transpose(1, 0, 2)
        v = lin(z, p + "self_attn.linear_v").reshape(T, HEADS, dk).transpose(1, 0, 2)
        pp = lin(pe, p + "self_attn.linear_pos", bias=False).reshape(2 * T - 1, HEADS, dk).transpose(1, 0, 2)
        qu = q + g(p + "self_attn.pos_bias_u")[:, None, :]
        qv = q + g(p + "self_attn.pos_bias_v")[:, None, :]
        ac = qu @ k.transpose(0, 2, 1)
        bd_raw = qv @ pp.transpose(0, 2, 1)
        bd = rel_shift_trick(bd_raw)
        assert np.array_equal(bd, rel_shift_index(bd_raw))
        s = (ac + bd) / np.sqrt(dk)
        s = np.exp(s - s.max(-1, keepdims=True))
        a = s / s.sum(-1, keepdims=True)
        o = (a @ v).transpose(1, 0, 2).reshape(T, D)
        x = x + lin(o, p + "self_attn.linear_out")

        z = layer_norm(x, g(p + "norm_conv.weight"), g(p + "norm_conv.bias"))
        h = lin(z, p + "conv.pointwise_conv1")
        h = h[:, :D] * sigmoid(h[:, D:])
        dw = g(p + "conv.depthwise_conv.weight")[:, :, 0]
        hp = np.pad(h, ((KERNEL // 2, KERNEL // 2), (0, 0)))
        h = sum(dw[:, kk][None, :] * hp[kk:kk + T] for kk in range(KERNEL)) + g(p + "conv.depthwise_conv.bias")
        h = (h - g(p + "conv.batch_norm.running_mean")) / np.sqrt(g(p + "conv.batch_norm.running_var") + 1e-5)
        h = h * g(p + "conv.batch_norm.weight") + g(p + "conv.batch_norm.bias")
        x = x + lin(silu(h), p + "conv.pointwise_conv2")

        z = layer_norm(x, g(p + "norm_feed_forward2.weight"), g(p + "norm_feed_forward2.bias"))
        x = x + 0.5 * lin(silu(lin(z, p + "feed_forward2.linear1")), p + "feed_forward2.linear2")
        x = layer_norm(x, g(p + "norm_out.weight"), g(p + "norm_out.bias"))
    return x


# ---------------------------------------------------------------- decoder

def decode(w, enc):
    g = lambda n: w[n].astype(np.float64)
    h = [np.zeros(PRED), np.zeros(PRED)]
    c = [np.zeros(PRED), np.zeros(PRED)]

    def predict(token):
        inp = np.zeros(PRED) if token is None else g("decoder.prediction.embed.weight")[token]
        for n in range(2):
            p = "decoder.prediction.dec_rnn.lstm.%d." % n
            gates = g(p + "Wx") @ inp + g(p + "Wh") @ h[n] + g(p + "bias")
            i, f, gg, o = np.split(gates, 4)
            c[n] = sigmoid(f) * c[n] + sigmoid(i) * np.tanh(gg)
            h[n] = sigmoid(o) * np.tanh(c[n])
            inp = h[n]
        return inp @ g("joint.pred.weight").T + g("joint.pred.bias")

    e = enc @ g("joint.enc.weight").T + g("joint.enc.bias")

    def joint(t, d):
        return np.maximum(e[t] + d, 0) @ g("joint.joint_net.2.weight").T + g("joint.joint_net.2.bias")

    d = predict(None)
    T = len(enc)
    t, run, tokens, first_logits, margin = 0, 0, [], None, np.inf
    while t < T:
        z = joint(t, d)
        if first_logits is None:
            first_logits = z
        tok = np.sort(z[:V + 1])
        dur = np.sort(z[V + 1:])
        margin = min(margin, tok[-1] - tok[-2], dur[-1] - dur[-2])
        k = int(np.argmax(z[:V + 1]))
        dd = DURATIONS[int(np.argmax(z[V + 1:]))]
        if k == V:
            t += max(dd, 1)
            run = 0
            continue
        tokens.append({"id": k, "frame": t, "duration": dd})
        d = predict(k)
        if dd > 0:
            t += dd
            run = 0
        else:
            run += 1
            if run >= MAX_SYMBOLS:
                t += 1
                run = 0
    return tokens, first_logits, margin


def detokenize(ids):
    raw = b""
    for i in ids:
        piece = VOCAB[i]
        if len(piece) == 6 and piece.startswith("<0x") and piece.endswith(">"):
            raw += bytes([int(piece[3:5], 16)])
        else:
            raw += piece.replace("\u2581", " ").encode()
    return raw.decode("utf-8", errors="replace").strip()


def waveform():
    n = np.arange(16800)
    rng = np.random.default_rng(7)
    x = 0.4 * np.sin(2 * np.pi * 440 * n / 16000) + 0.25 * np.sin(2 * np.pi * 1733.3 * n / 16000 + 0.3)
    x *= 0.5 + 0.5 * np.sin(2 * np.pi * 1.7 * n / 16000)  # slow envelope, so frames differ
    x += 0.05 * rng.standard_normal(len(n))
    return x.astype(np.float32)


def main():
    os.makedirs(OUT, exist_ok=True)
    w = make_weights(np.random.default_rng(27))
    with open(os.path.join(OUT, "config.json"), "w") as f:
        json.dump(config(), f, indent=1, ensure_ascii=False)
    write_safetensors(os.path.join(OUT, "model.safetensors"), w)

    x = waveform()
    x.astype("<f4").tofile(os.path.join(OUT, "waveform.f32"))
    mel = mel_features(x)  # [128, L]
    mel.T.astype("<f4").tofile(os.path.join(OUT, "mel.f32"))
    # The encoder reads the features as the C++ frontend hands them over (float32).
    enc = encoder(w, mel.T.astype(np.float32).astype(np.float64))
    enc.astype("<f4").tofile(os.path.join(OUT, "encoder.f32"))
    tokens, logits0, margin = decode(w, enc)
    logits0.astype("<f4").tofile(os.path.join(OUT, "logits0.f32"))
    golden = {"frames": int(mel.shape[1]), "encoder_frames": int(enc.shape[0]), "tokens": tokens,
              "text": detokenize([t["id"] for t in tokens]), "min_argmax_margin": float(margin)}
    with open(os.path.join(OUT, "golden.json"), "w") as f:
        json.dump(golden, f, indent=1, ensure_ascii=False)
    print(json.dumps(golden, ensure_ascii=False)[:400])


if __name__ == "__main__":
    main()
