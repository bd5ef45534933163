#!/usr/bin/python3
"""Independent numpy reference of the Qwen2, Qwen3 and Qwen3.5 text models.

Reads an MLX model folder (config.json, safetensors, affine-quantised or
dense weights) on its own and writes the logits of token sequences in float64
arithmetic, for the C++ runtime's tests to compare against.

usage: qwen_reference.py FOLDER OUTPUT TOKENS
  TOKENS: rows separated by ';', ids by ','; all rows of one length.
  OUTPUT receives float32 logits [rows, positions, vocabulary], little-endian.
"""
import json
import os
import struct
import sys

import numpy as np


def read_safetensors(path):
    with open(path, "rb") as f:
        data = f.read()
    (length,) = struct.unpack("<Q", data[:8])
    header = json.loads(data[8 : 8 + length])
    base = 8 + length
    tensors = {}
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        begin, end = entry["data_offsets"]
        raw = data[base + begin : base + end]
        shape = entry["shape"]
        kind = entry["dtype"]
        if kind == "F32":
            array = np.frombuffer(raw, dtype="<f4").astype(np.float64)
        elif kind == "F16":
            array = np.frombuffer(raw, dtype="<f2").astype(np.float64)
        elif kind == "BF16":
            bits = np.frombuffer(raw, dtype="<u2").astype(np.uint32) << 16
            array = bits.view(np.float32).astype(np.float64)
        elif kind == "U32":
            array = np.frombuffer(raw, dtype="<u4")
        else:
            raise ValueError("unsupported dtype " + kind)
        tensors[name] = array.reshape(shape)
    return tensors


def text_name(name):
    for skipped in ("vision_tower.", "model.visual.", "visual.", "mtp.", "model.mtp."):
        if name.startswith(skipped):
            return None
    for prefix in ("model.language_model.", "language_model.model."):
        if name.startswith(prefix):
            return "model." + name[len(prefix) :]
    if name.startswith("language_model."):
        return name[len("language_model.") :]
    return name


def load_weights(folder):
    files = sorted(f for f in os.listdir(folder) if f.endswith(".safetensors"))
    weights = {}
    for f in files:
        for name, array in read_safetensors(os.path.join(folder, f)).items():
            mapped = text_name(name)
            if mapped is not None:
                weights[mapped] = array
    return weights


def dequantize(packed, scales, biases, cols):
    bits = packed.shape[1] * 32 // cols
    per_word = 32 // bits
    rows = packed.shape[0]
    shifts = (np.arange(per_word, dtype=np.uint32) * bits).astype(np.uint32)
    levels = (packed[:, :, None] >> shifts[None, None, :]) & np.uint32((1 << bits) - 1)
    levels = levels.reshape(rows, cols).astype(np.float64)
    group = cols // scales.shape[1]
    return levels * np.repeat(scales, group, axis=1) + np.repeat(biases, group, axis=1)


class Model:
    def __init__(self, folder):
        with open(os.path.join(folder, "config.json")) as f:
            root = json.load(f)
        c = root.get("text_config", root)
        self.type = c.get("model_type", root.get("model_type"))
        if self.type.endswith("_text"):
            self.type = self.type[: -len("_text")]
        self.c = c
        self.w = load_weights(folder)
        self.hidden = c["hidden_size"]
        self.heads = c["num_attention_heads"]
        self.kv_heads = c.get("num_key_value_heads", self.heads)
        self.head_dim = c.get("head_dim") or self.hidden // self.heads
        self.eps = c.get("rms_norm_eps", 1e-6)
        rope = c.get("rope_parameters") or {}
        self.theta = rope.get("rope_theta", c.get("rope_theta", 10000.0))
        factor = rope.get("partial_rotary_factor", c.get("partial_rotary_factor", 1.0))
        self.rotary = int(self.head_dim * factor)
        self.tied = c.get("tie_word_embeddings", root.get("tie_word_embeddings", False))
        layers = c["num_hidden_layers"]
        if self.type == "qwen3_5":
            kinds = c.get("layer_types")
            if kinds is None:
                interval = c.get("full_attention_interval", 4)
                kinds = ["linear_attention" if (i + 1) % interval else "full_attention" for i in range(layers)]
        else:
            kinds = ["full_attention"] * layers
        self.kinds = kinds

    def matrix(self, path, cols):
        if path + ".scales" in self.w:
            return dequantize(self.w[path + ".weight"], self.w[path + ".scales"], self.w[path + ".biases"], cols)
        return self.w[path + ".weight"]

    def linear(self, path, x):
        y = x @ self.matrix(path, x.shape[-1]).T
        if path + ".bias" in self.w:
            y = y + self.w[path + ".bias"]
        return y

    def norm(self, x, weight=None, eps=None):
        eps = self.eps if eps is None else eps
        y = x / np.sqrt(np.mean(x * x, axis=-1, keepdims=True) + eps)
        return y if weight is None else y * weight

    def rope(self, x, positions):
        # x: [T, H, D]; rotate the first `rotary` dims in split halves.
        half = self.rotary // 2
        freq = self.theta ** (-2.0 * np.arange(half) / self.rotary)
        angle = positions[:, None] * freq[None, :]
        cos, sin = np.cos(angle)[:, None, :], np.sin(angle)[:, None, :]
        a, b = x[..., :half], x[..., half : self.rotary]
        out = x.copy()
        out[..., :half] = a * cos - b * sin
        out[..., half : self.rotary] = b * cos + a * sin
        return out

    def attention(self, p, x):
        T = x.shape[0]
        H, KV, D = self.heads, self.kv_heads, self.head_dim
        q = self.linear(p + "q_proj", x)
        gate = None
        if self.type == "qwen3_5":
            q = q.reshape(T, H, 2 * D)
            q, gate = q[..., :D], q[..., D:].reshape(T, H * D)
        q = q.reshape(T, H, D)
        k = self.linear(p + "k_proj", x).reshape(T, KV, D)
        v = self.linear(p + "v_proj", x).reshape(T, KV, D)
        if p + "q_norm.weight" in self.w:
            q = self.norm(q, self.w[p + "q_norm.weight"])
            k = self.norm(k, self.w[p + "k_norm.weight"])
        positions = np.arange(T, dtype=np.float64)
        q, k = self.rope(q, positions), self.rope(k, positions)
        k = np.repeat(k, H // KV, axis=1)
        v = np.repeat(v, H // KV, axis=1)
        scores = np.einsum("thd,shd->hts", q, k) / np.sqrt(D)
        scores = scores + np.triu(np.full((T, T), -np.inf), 1)[None]
        scores = np.exp(scores - scores.max(axis=-1, keepdims=True))
        scores = scores / scores.sum(axis=-1, keepdims=True)
        out = np.einsum("hts,shd->thd", scores, v).reshape(T, H * D)
        if gate is not None:
            out = out / (1.0 + np.exp(-gate))
        return self.linear(p + "o_proj", out)

    def delta_net(self, p, x):
        c = self.c
        T = x.shape[0]
        Hk, Hv = c["linear_num_key_heads"], c["linear_num_value_heads"]
        Dk, Dv = c["linear_key_head_dim"], c["linear_value_head_dim"]
        K = c["linear_conv_kernel_dim"]
        key_dim = Hk * Dk
        mixed = self.linear(p + "in_proj_qkv", x)
        z = self.linear(p + "in_proj_z", x).reshape(T, Hv, Dv)
        b = self.linear(p + "in_proj_b", x)
        a = self.linear(p + "in_proj_a", x)
        weight = self.w[p + "conv1d.weight"].reshape(mixed.shape[1], K)
        padded = np.concatenate([np.zeros((K - 1, mixed.shape[1])), mixed], axis=0)
        conv = np.stack([(padded[t : t + K] * weight.T).sum(axis=0) for t in range(T)])
        conv = conv / (1.0 + np.exp(-conv))
        q = conv[:, :key_dim].reshape(T, Hk, Dk)
        k = conv[:, key_dim : 2 * key_dim].reshape(T, Hk, Dk)
        v = conv[:, 2 * key_dim :].reshape(T, Hv, Dv)
        inv = Dk ** -0.5
        q = inv * inv * self.norm(q, eps=1e-6)
        k = inv * self.norm(k, eps=1e-6)
        q = np.repeat(q, Hv // Hk, axis=1)
        k = np.repeat(k, Hv // Hk, axis=1)
        beta = 1.0 / (1.0 + np.exp(-b))
        g = np.exp(-np.exp(self.w[p + "A_log"]) * np.log1p(np.exp(a + self.w[p + "dt_bias"])))
        state = np.zeros((Hv, Dv, Dk))
        ys = []
        for t in range(T):
            state = state * g[t][:, None, None]
            remembered = np.einsum("hvk,hk->hv", state, k[t])
            delta = (v[t] - remembered) * beta[t][:, None]
            state = state + k[t][:, None, :] * delta[:, :, None]
            ys.append(np.einsum("hvk,hk->hv", state, q[t]))
        y = np.stack(ys)
        y = self.norm(y, self.w[p + "norm.weight"]) * (z / (1.0 + np.exp(-z)))
        return self.linear(p + "out_proj", y.reshape(T, Hv * Dv))

    def embed(self, ids):
        return self.matrix("model.embed_tokens", self.hidden)[np.array(ids)]

    def logits(self, ids):
        return self.logits_of_embeddings(self.embed(ids))

    def logits_of_embeddings(self, x):
        for i, kind in enumerate(self.kinds):
            p = "model.layers.%d." % i
            h = self.norm(x, self.w[p + "input_layernorm.weight"])
            if kind == "linear_attention":
                x = x + self.delta_net(p + "linear_attn.", h)
            else:
                x = x + self.attention(p + "self_attn.", h)
            h = self.norm(x, self.w[p + "post_attention_layernorm.weight"])
            gate = self.linear(p + "mlp.gate_proj", h)
            up = self.linear(p + "mlp.up_proj", h)
            x = x + self.linear(p + "mlp.down_proj", gate / (1.0 + np.exp(-gate)) * up)
        x = self.norm(x, self.w["model.norm.weight"])
        head = "model.embed_tokens" if self.tied else "lm_head"
        return x @ self.matrix(head, self.hidden).T


def main():
    folder, output, tokens = sys.argv[1:4]
    rows = [[int(t) for t in row.split(",")] for row in tokens.split(";")]
    model = Model(folder)
    logits = np.stack([model.logits(row) for row in rows]).astype("<f4")
    with open(output, "wb") as f:
        f.write(logits.tobytes())


if __name__ == "__main__":
    main()
