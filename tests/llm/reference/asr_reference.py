#!/usr/bin/python3
"""Independent numpy reference of the Qwen3-ASR speech model, in float64.

usage: asr_reference.py logmel SAMPLES MELS OUT
         OUT receives float32 log-mel features [frames, MELS].
       asr_reference.py model FOLDER SAMPLES IDS ENCODED LOGITS
         ENCODED receives the audio tower's rows [n, output_dim]; LOGITS the
         logits [positions, vocabulary] of the prompt IDS (comma-separated)
         with the rows in place of its audio placeholders.
SAMPLES: float32 little-endian 16 kHz mono samples.
"""
import json
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qwen_reference  # noqa: E402


def hz_to_mel(f):
    f = np.asarray(f, dtype=np.float64)
    linear = f / (200.0 / 3)
    log = 15.0 + np.log(np.maximum(f, 1e-10) / 1000.0) / (math.log(6.4) / 27.0)
    return np.where(f < 1000.0, linear, log)


def mel_to_hz(m):
    m = np.asarray(m, dtype=np.float64)
    return np.where(m < 15.0, m * 200.0 / 3, 1000.0 * np.exp((math.log(6.4) / 27.0) * (m - 15.0)))


def mel_bank(mels, n_fft=400, rate=16000):
    freqs = np.arange(n_fft // 2 + 1) * rate / n_fft
    edges = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(rate / 2.0), mels + 2))
    lower, centre, upper = edges[:-2], edges[1:-1], edges[2:]
    rising = (freqs[:, None] - lower[None, :]) / (centre - lower)[None, :]
    falling = (upper[None, :] - freqs[:, None]) / (upper - centre)[None, :]
    bank = np.maximum(0.0, np.minimum(rising, falling))
    return bank * (2.0 / (upper - lower))[None, :]


def logmel(samples, mels):
    n_fft, hop = 400, 160
    window = 0.5 * (1.0 - np.cos(2.0 * np.pi * np.arange(n_fft) / n_fft))
    padded = np.pad(samples.astype(np.float64), n_fft // 2, mode="reflect")
    frames = 1 + (len(padded) - n_fft) // hop
    index = np.arange(n_fft)[None, :] + hop * np.arange(frames)[:, None]
    power = np.abs(np.fft.rfft(padded[index] * window, axis=1)) ** 2
    log = np.log10(np.maximum(power @ mel_bank(mels), 1e-10))
    log = np.maximum(log, log.max() - 8.0)
    return (log + 4.0) / 4.0


def gelu(x):
    return 0.5 * x * (1.0 + np.vectorize(math.erf)(x / math.sqrt(2.0)))


def layer_norm(x, w, b):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * w + b


def conv(image, w, b):
    # image [H, W, C], w [O, 3, 3, C]: stride 2, padding 1.
    h, wd, _ = image.shape
    padded = np.pad(image, ((1, 1), (1, 1), (0, 0)))
    oh, ow = (h - 1) // 2 + 1, (wd - 1) // 2 + 1
    out = np.zeros((oh, ow, w.shape[0]))
    for y in range(3):
        for x in range(3):
            patch = padded[y : y + 2 * oh : 2, x : x + 2 * ow : 2, :]
            out += patch @ w[:, y, x, :].T
    return out + b


def output_length(frames):
    h = lambda x: (x - 1) // 2 + 1 if x > 0 else 0  # noqa: E731
    return 13 * (frames // 100) + h(h(h(frames % 100)))


def encode(w, audio, features):
    # features [frames, mels] → rows [output_length, output_dim]
    p = "audio_tower."
    heads = audio.get("encoder_attention_heads", 16)
    d = audio.get("d_model", 1024)
    layers = audio.get("encoder_layers", 24)
    frames = features.shape[0]
    rows, counts = [], []
    for start in range(0, frames, 100):
        chunk = features[start : start + 100].T  # [mels, len]
        image = np.zeros((chunk.shape[0], 100 if frames > 100 else chunk.shape[1], 1))
        image[:, : chunk.shape[1], 0] = chunk
        for name in ("conv2d1", "conv2d2", "conv2d3"):
            image = gelu(conv(image, w[p + name + ".weight"], w[p + name + ".bias"]))
        flat = image.transpose(1, 2, 0).reshape(image.shape[1], -1)  # [time, K * mel']
        out = flat @ w[p + "conv_out.weight"].T
        half = d // 2
        inv = np.exp(-math.log(10000.0) / (half - 1) * np.arange(half))
        angle = np.arange(out.shape[0])[:, None] * inv[None, :]
        out = out + np.concatenate([np.sin(angle), np.cos(angle)], axis=1)
        keep = output_length(chunk.shape[1])
        rows.append(out[:keep])
        counts.append(keep)
    x = np.concatenate(rows)
    windows = [sum(counts[i : i + 8]) for i in range(0, len(counts), 8)]
    for i in range(layers):
        l = p + "layers.%d." % i
        h = layer_norm(x, w[l + "self_attn_layer_norm.weight"], w[l + "self_attn_layer_norm.bias"])
        lin = lambda n, v: v @ w[l + n + ".weight"].T + w[l + n + ".bias"]  # noqa: E731
        q, k, v = lin("self_attn.q_proj", h), lin("self_attn.k_proj", h), lin("self_attn.v_proj", h)
        attended = np.zeros_like(q)
        hd = d // heads
        start = 0
        for length in windows:
            for head in range(heads):
                s = slice(start, start + length)
                c = slice(head * hd, (head + 1) * hd)
                scores = q[s, c] @ k[s, c].T / math.sqrt(hd)
                scores = np.exp(scores - scores.max(axis=1, keepdims=True))
                attended[s, c] = (scores / scores.sum(axis=1, keepdims=True)) @ v[s, c]
            start += length
        x = x + lin("self_attn.out_proj", attended)
        h = layer_norm(x, w[l + "final_layer_norm.weight"], w[l + "final_layer_norm.bias"])
        x = x + lin("fc2", gelu(lin("fc1", h)))
    x = layer_norm(x, w[p + "ln_post.weight"], w[p + "ln_post.bias"])
    x = gelu(x @ w[p + "proj1.weight"].T + w[p + "proj1.bias"])
    return x @ w[p + "proj2.weight"].T + w[p + "proj2.bias"]


def main():
    if sys.argv[1] == "logmel":
        samples = np.fromfile(sys.argv[2], dtype="<f4")
        logmel(samples, int(sys.argv[3])).astype("<f4").tofile(sys.argv[4])
        return
    folder, samples_path, ids_text, encoded_path, logits_path = sys.argv[2:7]
    with open(os.path.join(folder, "config.json")) as f:
        root = json.load(f)
    audio = root.get("audio_config", {})
    model = qwen_reference.Model(folder)
    samples = np.fromfile(samples_path, dtype="<f4")
    features = logmel(samples, audio.get("num_mel_bins", 128))
    rows = encode(model.w, audio, features)
    rows.astype("<f4").tofile(encoded_path)
    ids = [int(t) for t in ids_text.split(",")]
    x = model.embed(ids)
    placeholders = [i for i, t in enumerate(ids) if t == root.get("audio_token_id", 151676)]
    for row, position in zip(rows, placeholders):
        x[position] = row
    model.logits_of_embeddings(x).astype("<f4").tofile(logits_path)


if __name__ == "__main__":
    main()
