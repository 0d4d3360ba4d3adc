"use strict";
// The page talks to the program only through its web API on the same origin. Everything that
// comes from the program or from a file (names, messages, tips, drawings) is shown as text or
// rebuilt element by element, never inserted as markup. The page policy runs only the page's
// own script and style files: no inline script, handler or style attribute, so styles are set
// through the element's style object.

const $ = id => document.getElementById(id);
const SVGNS = "http://www.w3.org/2000/svg";

function el(tag, props, ...kids) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props || {})) {
    if (k === "class") e.className = v;
    else if (k === "text") e.textContent = v;
    else if (k === "style") Object.assign(e.style, v);
    else if (k.startsWith("on")) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v);
  }
  for (const kid of kids) if (kid != null) e.append(kid);
  return e;
}

// ---- session token: from the address once, then only in this tab and only in a header
// A start for the phone link ("hp=1") opens with the phone panel.
const startQuery = new URLSearchParams(location.search);
const phoneFirst = startQuery.get("hp") === "1";
const token = (() => {
  const k = startQuery.get("k");
  if (k) sessionStorage.setItem("nimbal.k", k);
  if (k || phoneFirst) history.replaceState(null, "", location.pathname + location.hash);
  return k || sessionStorage.getItem("nimbal.k") || "";
})();

let stopped = false;     // a refused session or a quit: no more requests
class Stopped extends Error {}
class Offline extends Error {}  // the program did not answer (ended, or the network is gone)

function banner(text, fatal) {
  if (!text) { if (!$("banner").classList.contains("fatal")) $("banner").hidden = true; return; }
  if ($("banner").classList.contains("fatal")) return;  // the reason for stopping stays shown
  $("bannerText").textContent = text;
  $("banner").classList.toggle("fatal", !!fatal);
  $("bannerClose").hidden = !!fatal;
  $("banner").hidden = false;
}
$("bannerClose").addEventListener("click", () => { $("banner").hidden = true; });

function stopAll(text, fatal) {
  banner(text, fatal);
  stopped = true;
  document.body.classList.add("stopped");  // nothing on the page can reach the program now
  clearTimeout(pollTimer);
  clearTimeout(phoneTimer);
}

// One request of the web API: {status, data} for JSON replies, the Response itself with raw.
async function api(path, {method = "GET", json, body, raw = false} = {}) {
  if (stopped) throw new Stopped();
  const headers = {"X-Nimbal-Token": token};
  if (json !== undefined) {
    headers["Content-Type"] = "application/json";
    body = JSON.stringify(json);
  }
  let r;
  try {
    r = await fetch(path, {method, headers, body, cache: "no-store"});
  } catch (e) {
    throw new Offline(String(e));
  }
  if (r.status === 403) {
    const d = await r.json().catch(() => ({}));
    stopAll(d.message || "Sesi tidak dikenal.", true);
    throw new Stopped();
  }
  if (raw) return r;
  const data = await r.json().catch(() => ({ok: false, message: "Jawaban tidak bisa dibaca."}));
  return {status: r.status, data};
}
const post = (path, json) => api(path, {method: "POST", json: json === undefined ? {} : json});

// Runs a user action; a lost connection becomes a notice, anything else stays an error.
function act(fn) {
  return (...args) => Promise.resolve().then(() => fn(...args)).catch(e => {
    if (e instanceof Stopped) return;
    if (e instanceof Offline) { banner("nimbalVector tidak menjawab. Apakah programnya masih jalan?"); return; }
    throw e;
  });
}

// Files of the API (results, sources) as blob: URLs, so that no token ever sits in an address.
async function blobUrl(path) {
  const r = await api(path, {raw: true});
  if (!r.ok) return "";
  return URL.createObjectURL(await r.blob());
}

// ---- state and settings bar
let state = {remote: false};
let busyBar = false;

function showSettings(s) {
  $("preset").value = s.preset;
  $("fmtEps").checked = s.formats.includes("eps");
  $("fmtJpg").checked = s.formats.includes("jpg");
  $("optSplit").checked = !!s.split;
  $("optAbut").checked = !!s.abut;
  $("optBg").checked = !!s.remove_bg;
}
function showOutput(path) { $("outPath").textContent = path; }
function showWatch(w) {
  if (!w) return;
  $("watchOn").checked = !!w.on;
  $("watchAuto").checked = !!w.auto;
  $("watchPath").textContent = w.folder;
  $("watchNote").textContent = w.note || "";
}
function showPhoneBrief(p) {
  if (!p || state.remote) { $("phoneBadge").textContent = ""; return; }
  $("phoneBadge").textContent = p.pending ? "HP baru minta terhubung: " + p.pending
    : p.device ? (p.on ? "HP: " + p.device : "") : (p.on ? "HP siap disambungkan" : "");
}

async function loadState() {
  const {data} = await api("/api/state");
  state = data;
  for (const b of document.querySelectorAll("[data-desk]")) b.hidden = !!data.remote;
  $("quitBtn").hidden = !!data.remote;
  $("phoneBtn").hidden = !!data.remote;
  showSettings(data);
  showOutput(data.output);
  showWatch(data.watch);
  showPhoneBrief(data.phone);
}

$("preset").addEventListener("change", act(async () => {
  const {data} = await post("/api/preset", {preset: $("preset").value});
  if (data.preset) $("preset").value = data.preset;
}));
for (const id of ["fmtEps", "fmtJpg", "optSplit", "optAbut", "optBg"]) {
  $(id).addEventListener("change", act(async () => {
    const {data} = await post("/api/formats", {
      eps: $("fmtEps").checked, jpg: $("fmtJpg").checked, split: $("optSplit").checked,
      abut: $("optAbut").checked, remove_bg: $("optBg").checked});
    if (data.ok) showSettings(Object.assign({}, state, data, {preset: $("preset").value}));
  }));
}
$("watchOn").addEventListener("change", act(async () => {
  const {data} = await post("/api/watch", {on: $("watchOn").checked});
  showWatch(data.watch);
}));
$("watchAuto").addEventListener("change", act(async () => {
  const {data} = await post("/api/watch", {auto: $("watchAuto").checked});
  showWatch(data.watch);
}));
$("outPick").addEventListener("click", act(async () => {
  const {data} = await post("/api/pick-folder", {purpose: "output"});
  if (data.ok) showOutput(data.output); else banner(data.message);
}));
$("watchPick").addEventListener("click", act(async () => {
  const {data} = await post("/api/pick-folder", {purpose: "watch"});
  if (data.ok) showWatch(data.watch); else banner(data.message);
}));
$("outOpen").addEventListener("click", act(() => post("/api/open-output")));
$("quitBtn").addEventListener("click", act(async () => {
  if (jobs.some(j => j.status === "running") &&
      !confirm("Ada gambar yang sedang dikonversi. Konversinya akan dihentikan. Tetap keluar?")) return;
  $("quitBtn").disabled = true;
  banner("Menutup nimbalVector…");
  let data;
  try {
    ({data} = await post("/api/quit"));
  } finally {
    $("quitBtn").disabled = false;
  }
  // Closed is said only once the program has answered that it closes.
  if (data && data.ok === false) { banner(data.message || "nimbalVector tidak bisa ditutup."); return; }
  stopAll("nimbalVector sudah ditutup. Tab ini boleh ditutup.");
}));

// ---- adding pictures: drops, the computer's dialogs, or the browser's file input
function added(count, what) {
  if (count) banner(count + " " + what + " ditambahkan.");
  poll();
}

// Every refusal of one drop stays listed until the banner is closed, not just the last.
async function sendFiles(files) {
  const refused = [];
  for (const f of files) {
    const svg = f.name.toLowerCase().endsWith(".svg");
    const route = svg ? "/api/upload-svg" : "/api/upload";
    const {data} = await api(route + "?name=" + encodeURIComponent(f.name), {method: "POST", body: f});
    if (!data.ok) {
      refused.push(data.message || f.name + ": tidak bisa dikirim.");
      banner(refused.join("\n"));
    }
    poll();
  }
}

$("pickFiles").addEventListener("click", act(async () => {
  const {data} = await post("/api/pick-files", {preset: $("preset").value});
  if (data.fallback) $("fileImages").click();
  else if (data.ok) added(data.count, "gambar");
  else banner(data.message);
}));
$("pickFolder").addEventListener("click", act(async () => {
  const {data} = await post("/api/pick-folder", {purpose: "input", preset: $("preset").value});
  if (data.ok) added(data.count, "gambar"); else banner(data.message);
}));
$("openSvg").addEventListener("click", act(async () => {
  const {data} = await api("/api/open-svg", {method: "POST"});
  if (data.fallback) { $("fileSvg").click(); return; }
  if (data.message) { banner(data.message); return; }
  // Poles reads back only the SVGs this program writes; say so, or the refusal reads as a fault.
  if (data.bad && data.bad.length)
    banner("Tidak bisa dibuka: " + data.bad.join(", ") +
           ". Yang bisa dibuka hanya SVG hasil nimbalVector yang berisi bentuk.");
  poll();
}));
for (const id of ["fileImages", "fileSvg"]) {
  $(id).addEventListener("change", act(async () => {
    const files = [...$(id).files];
    $(id).value = "";
    await sendFiles(files);
  }));
}

// Drops anywhere on the page count; the drop area shows where they go.
let dragDepth = 0;
document.addEventListener("dragenter", e => { e.preventDefault(); dragDepth++; $("drop").classList.add("over"); });
document.addEventListener("dragleave", () => { if (--dragDepth <= 0) { dragDepth = 0; $("drop").classList.remove("over"); } });
document.addEventListener("dragover", e => e.preventDefault());
document.addEventListener("drop", act(async e => {
  e.preventDefault();
  dragDepth = 0;
  $("drop").classList.remove("over");
  if (!$("poles").hidden) return;
  const files = [...(e.dataTransfer ? e.dataTransfer.files : [])];
  if (files.length) await sendFiles(files);
}));

// ---- the job list
const STATUS = {queued: "menunggu", held: "ditahan", running: "diproses", done: "selesai",
                failed: "gagal", cancelled: "dibatalkan"};
const PRESET = {"auto": "Otomatis", "illustration": "Ilustrasi", "illustration-medium": "Ilustrasi sedang",
                "illustration-simple": "Ilustrasi sederhana", "icon": "Ikon"};
let jobs = [];
const rows = new Map();      // id -> {key, li}
const thumbs = new Map();    // "svg:id" / "src:id" -> {key, img, url}
const revision = new Map();  // id -> times this page changed the job's files (recolour, save)

function thumb(kind, job, key, label) {
  const slot = kind + ":" + job.id;
  let t = thumbs.get(slot);
  if (t && t.key === key) return t.node;
  if (t && t.url) URL.revokeObjectURL(t.url);
  const img = el("img", {class: "thumb", alt: label, title: label, "data-kind": kind});
  t = {key, node: img, url: ""};
  thumbs.set(slot, t);
  // A file the browser cannot show (a TIFF, a vanished result) leaves a labelled box.
  const blank = () => {
    const box = el("div", {class: "thumb blank", text: label, "data-kind": kind});
    if (t.node.isConnected) t.node.replaceWith(box);
    t.node = box;
  };
  img.addEventListener("error", blank);
  blobUrl("/api/" + kind + "/" + job.id).then(url => {
    if (thumbs.get(slot) !== t) { if (url) URL.revokeObjectURL(url); return; }
    t.url = url;
    if (url) img.src = url; else blank();
  }).catch(e => { if (!(e instanceof Stopped || e instanceof Offline)) throw e; });
  return img;
}

function seconds(x) { return (Math.round(x * 10) / 10).toLocaleString("id-ID") + " dtk"; }

function facts(j) {
  const out = [];
  if (j.status === "running" && j.elapsed != null) out.push(seconds(j.elapsed));
  if (j.status === "done" && j.seconds != null) out.push(seconds(j.seconds));
  if (j.status === "done") out.push(j.paths + " path", j.anchors + " titik", j.colors + " warna");
  let preset = PRESET[j.preset] || j.preset;
  if (j.preset === "auto" && j.chosen) preset += " → " + (PRESET[j.chosen] || j.chosen);
  if (j.origin !== "open" && j.origin !== "poles") out.push(preset);
  if (j.icons) out.push(j.icons + " ikon");
  // An opened SVG's other formats were never written by this program: only the SVG is sure.
  if (j.origin !== "open" && j.formats && j.formats.length > 1) out.push(j.formats.join(", ").toUpperCase());
  if (j.origin === "watch") out.push("dari folder unduhan");
  if (j.origin === "open") out.push("dibuka dari SVG");
  if (j.origin === "poles") out.push("hasil Poles");
  return out.join(" · ");
}

// A row's button says which file it acts on to a screen reader, not only what it does.
function jobAction(label, fn, cls, j) {
  const props = {type: "button", class: cls || "", onclick: act(fn)};
  if (j) props["aria-label"] = label + " — " + j.name;
  return el("button", props, label);
}
const jobPost = (verb, j, body) => async () => {
  await post("/api/" + verb + "/" + j.id, body ? body() : {});
  poll();
};

function actions(j) {
  const box = el("div", {class: "actions"});
  const add = (...b) => box.append(...b);
  if (j.status === "queued") add(jobAction("Batal", jobPost("cancel", j), "", j));
  if (j.status === "held") add(jobAction("Konversi", jobPost("convert", j, () => ({preset: $("preset").value})), "main", j));
  if (j.status === "failed") add(jobAction("Ulangi", jobPost("retry", j), "", j));
  if (j.status === "done") {
    add(jobAction("Unduh SVG", () => download(j), "main", j),
        jobAction("Warna", () => openColors(j), "", j),
        jobAction("Poles", () => openPoles(j.id), "", j));
    if (!state.remote) add(jobAction("Tampilkan", jobPost("reveal", j), "", j));
  }
  if (j.status !== "queued" && j.status !== "running") add(jobAction("Hapus", jobPost("forget", j), "danger", j));
  return box;
}

function jobRow(j) {
  const li = el("li", {class: "job", "data-id": j.id, "data-status": j.status});
  const pics = el("div", {class: "thumbs"});
  if (!j.nosrc) pics.append(thumb("source", j, "1", "Gambar asli: " + j.name));
  if (j.status === "done") {
    const key = [j.file, j.paths, j.anchors, j.colors, revision.get(j.id) || 0].join("|");
    pics.append(thumb("svg", j, key, "Hasil SVG: " + (j.file || j.name)));
  }
  const info = el("div", {class: "info"},
    el("div", {class: "top"}, el("span", {class: "name", text: j.name}),
       el("span", {class: "pill " + j.status, text: STATUS[j.status] || j.status})),
    el("div", {class: "facts", text: facts(j)}));
  if (j.status === "done" && j.file) info.append(el("div", {class: "facts", text: j.folder ? j.file + " — " + j.folder : j.file}));
  if (j.message) info.append(el("div", {class: "msg", text: j.message}));
  if (j.tips && j.tips.length) info.append(el("ul", {class: "tips"}, ...j.tips.map(t => el("li", {text: t}))));
  info.append(actions(j));
  li.append(pics, info);
  return li;
}

function showJobs(data) {
  jobs = data.jobs || [];
  showOutput(data.output);
  showWatch(data.watch);
  showPhoneBrief(data.phone);
  const list = $("jobs");
  const keep = new Set();
  let prev = null;
  for (const j of jobs) {
    keep.add(j.id);
    // A row is rebuilt only when its data changed, so that a button is never swapped out
    // under a pointer between press and release.
    const key = JSON.stringify(j) + "|" + (revision.get(j.id) || 0);
    let r = rows.get(j.id);
    if (!r || r.key !== key) {
      const li = jobRow(j);
      if (r) r.li.replaceWith(li);
      r = {key, li};
      rows.set(j.id, r);
    }
    const want = prev ? prev.nextSibling : list.firstChild;
    if (want !== r.li) list.insertBefore(r.li, want);
    prev = r.li;
  }
  for (const [id, r] of rows) if (!keep.has(id)) { r.li.remove(); rows.delete(id); }
  for (const [slot, t] of thumbs) {
    if (!keep.has(slot.slice(slot.indexOf(":") + 1))) { if (t.url) URL.revokeObjectURL(t.url); thumbs.delete(slot); }
  }
  $("empty").hidden = jobs.length > 0;
}

// Polled each second while something waits or converts, else every three seconds.
let pollTimer = 0, polling = false, pollAgain = false;
async function poll() {
  clearTimeout(pollTimer);
  if (stopped) return;
  if (polling) { pollAgain = true; return; }
  polling = true;
  try {
    const {data} = await api("/api/jobs");
    showJobs(data);
    if ($("bannerText").dataset.lost) { delete $("bannerText").dataset.lost; banner(""); }
  } catch (e) {
    if (e instanceof Stopped) return;
    if (!(e instanceof Offline)) { pollTimer = setTimeout(poll, 3000); throw e; }
    banner("nimbalVector tidak menjawab. Mencoba lagi…");
    $("bannerText").dataset.lost = "1";
  } finally {
    polling = false;
  }
  if (stopped) return;
  if (pollAgain) { pollAgain = false; poll(); return; }
  const busy = jobs.some(j => j.status === "queued" || j.status === "running");
  pollTimer = setTimeout(poll, busy ? 1000 : 3000);
}

async function download(j) {
  const url = await blobUrl("/api/svg/" + j.id);
  if (!url) { banner("File sudah tidak ada."); return; }
  const a = el("a", {href: url, download: j.file || "gambar.svg"});
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

function changedFiles(id) {
  revision.set(id, (revision.get(id) || 0) + 1);
  poll();
}

// ---- dialogs of the page: focus moves in on open, Tab stays inside, Escape closes, and the
// focus goes back to the button that opened the dialog.
const sheetOpeners = new Map();  // sheet id -> element focused before it opened
const FOCUSABLE = "button, input, select, textarea, a[href], [tabindex]:not([tabindex='-1'])";

function focusables(sheet) {
  return [...sheet.querySelectorAll(FOCUSABLE)].filter(e => !e.disabled && !e.hidden && e.offsetParent !== null);
}
function openSheet(id) {
  const sheet = $(id);
  if (sheet.hidden) sheetOpeners.set(id, document.activeElement);
  sheet.hidden = false;
  const first = focusables(sheet)[0] || sheet.querySelector(".box");
  if (first) first.focus();
}
function closeSheet(id) {
  $(id).hidden = true;
  const back = sheetOpeners.get(id);
  sheetOpeners.delete(id);
  if (back && back.isConnected && typeof back.focus === "function") back.focus();
}
const sheetClosers = {colors: () => closeSheet("colors"), phone: () => closePhone()};
document.addEventListener("keydown", e => {
  const open = Object.keys(sheetClosers).find(id => !$(id).hidden);
  if (!open) return;
  if (e.key === "Escape") { e.preventDefault(); sheetClosers[open](); return; }
  if (e.key !== "Tab") return;
  const list = focusables($(open));
  if (!list.length) { e.preventDefault(); return; }
  const first = list[0], last = list[list.length - 1];
  if (!$(open).contains(document.activeElement)) { e.preventDefault(); first.focus(); }
  else if (e.shiftKey && document.activeElement === first) { e.preventDefault(); last.focus(); }
  else if (!e.shiftKey && document.activeElement === last) { e.preventDefault(); first.focus(); }
});

// ---- colours of a result
const colors = {job: null, list: [], map: new Map()};

function showColors(list) {
  colors.list = list;
  colors.map.clear();
  $("colorsCount").textContent = list.length + " warna";
  $("colorList").replaceChildren(...list.map(c => {
    const pick = el("input", {type: "color", value: c.fill.toLowerCase(), "aria-label": "Ganti " + c.fill});
    const hex = el("code", {text: c.fill});
    const onPick = () => {
      const to = pick.value.toUpperCase();
      if (to === c.fill) colors.map.delete(c.fill); else colors.map.set(c.fill, to);
      hex.textContent = to === c.fill ? c.fill : c.fill + " → " + to;
      hex.classList.toggle("changed", to !== c.fill);
    };
    pick.addEventListener("input", onPick);
    pick.addEventListener("change", onPick);
    return el("li", {"data-fill": c.fill}, pick, hex, el("span", {class: "muted", text: c.paths + " bentuk"}));
  }));
}

async function openColors(j) {
  const {data} = await api("/api/colors/" + j.id);
  if (!data.colors) { banner(data.message); return; }
  colors.job = j;
  $("colorsTitle").textContent = "Warna — " + j.name;
  $("colorsStatus").textContent = "";
  showColors(data.colors);
  openSheet("colors");
}

async function recolor(body) {
  const j = colors.job;
  $("colorsStatus").classList.remove("bad");
  $("colorsStatus").textContent = "Mengganti warna…";
  const {data} = await post("/api/recolor/" + j.id, body);
  if (!data.ok) {
    $("colorsStatus").classList.add("bad");
    $("colorsStatus").textContent = data.message;
    return;
  }
  showColors(data.colors);
  $("colorsStatus").textContent = data.written ? data.written + " file diperbarui." : "Tidak ada yang berubah.";
  if (data.written) changedFiles(j.id);
}
$("colorsApply").addEventListener("click", act(() => recolor({map: Object.fromEntries(colors.map)})));
$("colorsSimilar").addEventListener("click", act(() => recolor({similar: true})));
$("colorsClose").addEventListener("click", () => closeSheet("colors"));

// ---- the phone link (computer only)
let phoneTimer = 0, phoneKey = "", phoneUrls = [];

function qrImage(text, cls, label) {
  if (!text) return el("div", {class: "muted", text: "Kode QR tidak bisa dibuat."});
  const url = URL.createObjectURL(new Blob([text], {type: "image/svg+xml"}));
  phoneUrls.push(url);
  return el("img", {class: cls, src: url, alt: label});
}

function showPhone(s) {
  const key = JSON.stringify(s);
  $("phoneOn").checked = !!s.on;
  if (key === phoneKey) return;
  phoneKey = key;
  for (const u of phoneUrls) URL.revokeObjectURL(u);
  phoneUrls = [];
  const body = [];
  if (s.error) body.push(el("p", {class: "msg", text: s.error}));
  if (s.on) {
    body.push(el("p", {}, "Di HP, buka ", el("span", {class: "url", id: "phoneUrl", text: s.url}),
                 " atau pindai kode ini, lalu masukkan PIN:"));
    body.push(el("div", {class: "pin", id: "phonePin", text: s.pin}));
    body.push(qrImage(s.qr, "qr", "Kode QR untuk HP"));
    if (s.backup && s.backup.length) {
      body.push(el("p", {class: "muted", text: (s.named ? "" : "Nama komputer ini belum terdengar di jaringan. ") +
                                               "Kalau alamat di atas tidak terbuka di HP, pindai salah satu kode ini:"}));
      body.push(el("div", {class: "backups"}, ...s.backup.map(b =>
        el("figure", {}, qrImage(b.qr, "qr small", "Kode QR " + (b.url || b.name)),
           el("figcaption", {}, el("span", {text: b.name}), b.url ? el("span", {class: "url", text: b.url}) : null)))));
    }
  }
  if (s.pending) {
    body.push(el("div", {class: "row"}, el("span", {text: "HP lain minta terhubung: " + s.pending.label}),
      el("button", {type: "button", class: "main", onclick: act(() => phoneAct("accept"))}, "Terima"),
      el("button", {type: "button", onclick: act(() => phoneAct("reject"))}, "Tolak")));
  }
  if (s.device) {
    const since = s.device.since ? " (sejak " + new Date(s.device.since * 1000).toLocaleString("id-ID") + ")" : "";
    body.push(el("div", {class: "row"}, el("span", {text: "HP terhubung: " + s.device.label + since}),
      el("button", {type: "button", class: "danger", onclick: act(() => phoneAct("forget"))}, "Lupakan HP ini")));
  }
  $("phoneBody").replaceChildren(...body);
}

async function phoneAct(action) {
  $("phoneStatus").textContent = action === "on" ? "Menyalakan…" : "";
  const {data} = await post("/api/phone", {act: action});
  $("phoneStatus").textContent = "";
  showPhone(data);
}

async function phoneTick() {
  clearTimeout(phoneTimer);
  if ($("phone").hidden || stopped) return;
  try {
    const {data} = await api("/api/phone");
    showPhone(data);
  } catch (e) {
    if (e instanceof Stopped) return;
    if (!(e instanceof Offline)) throw e;
  }
  phoneTimer = setTimeout(phoneTick, 3000);
}
function openPhone() { openSheet("phone"); phoneKey = ""; phoneTick(); }
function closePhone() { closeSheet("phone"); clearTimeout(phoneTimer); }
$("phoneBtn").addEventListener("click", openPhone);
$("phoneClose").addEventListener("click", closePhone);
$("phoneOn").addEventListener("change", act(() => phoneAct($("phoneOn").checked ? "on" : "off")));

// ---- start and goodbye
addEventListener("pagehide", () => {
  if (stopped) return;
  fetch("/api/bye", {method: "POST", headers: {"X-Nimbal-Token": token}, keepalive: true}).catch(() => {});
});
loadState().then(() => {
  if (phoneFirst && !state.remote) openPhone();
  poll();
}, e => {
  if (e instanceof Stopped) return;
  banner("nimbalVector tidak menjawab.");
  poll();
  if (!(e instanceof Offline)) throw e;
});
