"use strict";
// Poles, the object editor of the page. Loaded after app.js, whose helpers ($, el, SVGNS, api,
// post, act, banner, poll, changedFiles) it uses; the job list opens it through openPoles.
//
// The page keeps the session: every object's current outline, what was deleted, and an undo
// history. Operations send the chosen outlines and get new ones back; only saving writes.
const ed = {job: null, s: null, objs: new Map(), sel: new Set(), undo: [], saved: 0, axis: null,
            svg: null, busy: false, closing: false, merging: false, multi: false, opener: null, from: null,
            refocus: null};
const DRAWING_ATTRS = ["d", "fill", "fill-rule", "stroke", "stroke-width", "stroke-linecap", "stroke-linejoin"];

// The preview comes as SVG text; it is parsed as data and rebuilt from svg, g and path
// elements with their drawing attributes only, so nothing in it can run or load anything.
function rebuildDrawing(text, w, h) {
  const doc = new DOMParser().parseFromString(text, "image/svg+xml");
  const root = doc.documentElement;
  if (root.namespaceURI !== SVGNS || root.localName !== "svg") throw new Error("bad preview");
  const out = document.createElementNS(SVGNS, "svg");
  out.setAttribute("viewBox", "0 0 " + Number(w) + " " + Number(h));
  out.setAttribute("preserveAspectRatio", "xMidYMid meet");
  const copy = (from, to) => {
    for (const c of from.children) {
      if (c.namespaceURI !== SVGNS) continue;
      if (c.localName === "g") {
        const g = document.createElementNS(SVGNS, "g");
        copy(c, g);
        to.append(g);
      } else if (c.localName === "path") {
        const p = document.createElementNS(SVGNS, "path");
        for (const a of DRAWING_ATTRS) {
          const v = c.getAttribute(a);
          if (v !== null && !/url\s*\(/i.test(v)) p.setAttribute(a, v);
        }
        const id = c.getAttribute("id") || "";
        if (/^o\d+$/.test(id)) p.setAttribute("data-oid", id);
        to.append(p);
      }
    }
  };
  copy(root, out);
  return out;
}

function polesStatus(text, bad) {
  $("polesStatus").textContent = text || "";
  $("polesStatus").classList.toggle("bad", !!bad);
}

function loadSession(s) {
  ed.s = s;
  ed.objs.clear();
  ed.sel.clear();
  ed.undo = [];
  ed.saved = 0;
  ed.axis = null;
  ed.closing = false;
  ed.merging = false;
  $("axisAll").checked = false;
  ed.svg = rebuildDrawing(s.svg, s.w, s.h);
  const paths = new Map();
  for (const p of ed.svg.querySelectorAll("path[data-oid]")) paths.set(p.getAttribute("data-oid"), p);
  const why = new Map((s.candidates || []).map(c => [c.id, c.why]));
  for (const o of s.objects) {
    const p = paths.get(o.id) || null;
    const d = p ? p.getAttribute("d") || "" : "";
    ed.objs.set(o.id, {row: o, path: p, d0: d, d, deleted: false, why: why.get(o.id) || ""});
  }
  $("canvas").replaceChildren(ed.svg);
  $("polesTitle").textContent = "Poles — " + s.file;
  $("polesName").value = "";
  $("polesOverwrite").hidden = true;
  showSide();
}

async function openPoles(id) {
  const opener = document.activeElement;
  const {data} = await api("/api/poles/" + id);
  if (!data.ok) { banner(data.message); return; }
  ed.job = id;
  ed.from = id;
  ed.opener = opener;
  setMulti(false);
  loadSession(data);
  polesStatus("Klik objek untuk memilih; Shift+klik atau Pilih banyak untuk menambah.");
  $("poles").hidden = false;
  $("poles").focus();
}

// On a touch screen there is no Shift: while "Pilih banyak" is pressed, every click adds.
function setMulti(on) {
  ed.multi = on;
  $("polesMulti").setAttribute("aria-pressed", String(on));
}
$("polesMulti").addEventListener("click", () => setMulti(!ed.multi));

function showSide() {
  // The lists are rebuilt; an object row that had the focus keeps it in its new element.
  const f = document.activeElement;
  const focused = f && f.matches("#side li[data-oid]") ? [f.parentElement.id, f.dataset.oid] : null;
  const live = [...ed.objs].filter(([, o]) => !o.deleted);
  const axisOf = ed.axis ? ed.axis.of : null;
  const item = ([id, o], extra) => {
    const on = ed.sel.has(id);
    const li = el("li", {"data-oid": id, class: on ? "sel" : "", role: "option", tabindex: "0", "aria-selected": String(on)},
      el("span", {class: "sw", style: {background: /^#[0-9A-Fa-f]{6}$/.test(o.row.fill) ? o.row.fill : "#000"}}),
      el("span", {text: id}), extra, id === axisOf ? el("span", {class: "axisOf", text: "sumbu"}) : null);
    li.addEventListener("click", e => select(id, e.shiftKey || ed.multi));
    li.addEventListener("keydown", e => {
      if (e.key !== " " && e.key !== "Enter") return;
      e.preventDefault();
      select(id, e.shiftKey || ed.multi);
    });
    return li;
  };
  const cands = live.filter(([, o]) => o.why);
  $("candList").replaceChildren(...cands.map(e => item(e, el("span", {class: "why", text: e[1].why}))));
  $("pickCandidates").hidden = cands.length === 0;
  $("candNone").hidden = cands.length > 0;
  $("objList").replaceChildren(...live.map(e => item(e, el("span", {class: "muted",
    text: (e[1].row.stroke ? "garis · " : "") + e[1].row.anchors + " titik · luas " + e[1].row.area}))));
  for (const [id, o] of ed.objs) {
    if (!o.path) continue;
    o.path.classList.toggle("sel", ed.sel.has(id));
    o.path.style.display = o.deleted ? "none" : "";
    if (o.path.getAttribute("d") !== o.d) o.path.setAttribute("d", o.d);
  }
  const n = ed.sel.size;
  $("selInfo").textContent = (n ? n + " objek dipilih" : live.length + " objek") +
                             (axisOf ? " · sumbu dari " + axisOf : "");
  $("polesUndo").disabled = ed.busy || ed.undo.length === 0;
  $("axisAllBox").hidden = !ed.axis;
  drawAxis();
  if (focused) {
    const again = $(focused[0]).querySelector('li[data-oid="' + CSS.escape(focused[1]) + '"]');
    if (again) again.focus();
  }
}

function select(id, add) {
  ed.merging = false;
  if (!add) ed.sel.clear();
  if (add && ed.sel.has(id)) ed.sel.delete(id); else if (id) ed.sel.add(id);
  showSide();
}
$("canvas").addEventListener("click", e => {
  const p = e.target.closest ? e.target.closest("path[data-oid]") : null;
  if (p) select(p.getAttribute("data-oid"), e.shiftKey || ed.multi);
  else if (!e.shiftKey && !ed.multi) select(null, false);
});
$("pickCandidates").addEventListener("click", () => {
  ed.merging = false;
  ed.sel.clear();
  for (const [id, o] of ed.objs) if (o.why && !o.deleted) ed.sel.add(id);
  showSide();
});

function drawAxis() {
  if (!ed.svg) return;
  const old = ed.svg.querySelector("line.axis");
  if (old) old.remove();
  if (!ed.axis) return;
  const {cx, cy, deg} = ed.axis;
  const r = 2 * Math.max(ed.s.w, ed.s.h), t = deg * Math.PI / 180;
  const line = document.createElementNS(SVGNS, "line");
  line.setAttribute("class", "axis");
  line.setAttribute("x1", cx - r * Math.cos(t)); line.setAttribute("y1", cy - r * Math.sin(t));
  line.setAttribute("x2", cx + r * Math.cos(t)); line.setAttribute("y2", cy + r * Math.sin(t));
  ed.svg.append(line);
}

// One undo step: the outlines, point counts, areas and deletion marks of the objects it
// touched, as they were.
function change(ids, fn) {
  const step = ids.map(id => {
    const o = ed.objs.get(id);
    return {id, d: o.d, deleted: o.deleted, anchors: o.row.anchors, area: o.row.area};
  });
  fn();
  ed.undo.push(step);
  ed.closing = false;
  showSide();
}
function undo() {
  if (ed.busy) return;
  const step = ed.undo.pop();
  if (!step) return;
  for (const {id, d, deleted, anchors, area} of step) {
    const o = ed.objs.get(id);
    Object.assign(o, {d, deleted});
    o.row = Object.assign({}, o.row, {anchors, area});
  }
  showSide();
  polesStatus("Diurungkan.");
}
$("polesUndo").addEventListener("click", undo);

function chosen() {
  return [...ed.sel].filter(id => ed.objs.has(id) && !ed.objs.get(id).deleted);
}

function deleteChosen() {
  if (ed.busy) return;
  const ids = chosen();
  if (!ids.length) { polesStatus("Pilih objek dulu (klik; Shift+klik untuk menambah).", true); return; }
  change(ids, () => { for (const id of ids) ed.objs.get(id).deleted = true; ed.sel.clear(); });
  polesStatus(ids.length + " objek dihapus.");
}
$("opDelete").addEventListener("click", deleteChosen);

// While a request runs the tools are off, so that no click is taken and then lost; the focus
// goes back where it was when they come on again. "Tutup" stays on.
function setBusy(on) {
  ed.busy = on;
  if (on) ed.refocus = document.activeElement;
  for (const c of $("poles").querySelectorAll(".tools button, .tools select, .tools input, #pickCandidates"))
    if (c.id !== "polesClose") c.disabled = on;
  $("poles").setAttribute("aria-busy", String(on));
  if (on) return;
  if (ed.s) showSide();
  const back = ed.refocus;
  ed.refocus = null;
  if (back && back.isConnected && !$("poles").hidden && !$("poles").contains(document.activeElement)) back.focus();
}

// The objects' own fills differ: merging gives them all the colour of one.
function mixedColours(ids) {
  return new Set(ids.map(id => ed.objs.get(id).row.fill)).size;
}

async function runOp(op) {
  if (ed.busy) return;
  let ids = chosen();
  if (!ids.length) { polesStatus("Pilih objek dulu (klik; Shift+klik untuk menambah).", true); return; }
  if (op === "merge") {
    const colours = mixedColours(ids);
    if (colours > 1 && !ed.merging) {
      ed.merging = true;
      polesStatus("Objek yang dipilih punya " + colours + " warna; hasil gabungan memakai satu warna saja " +
                  "(warna objek terbesar). Klik Gabung sekali lagi untuk tetap menggabungkan.", true);
      return;
    }
  }
  ed.merging = false;
  // The axis is measured on one object, the first chosen that has an outline, and is shown as
  // that object's.
  if (op === "axis") ids = [ids.find(id => ed.objs.get(id).d.trim()) || ids[0]];
  // "Simetris" mirrors about the shown axis only when it is the chosen object's own, or when the
  // user keeps it for all; otherwise every object is mirrored about its own axis.
  const given = op === "sym" && ed.axis && ((ids.length === 1 && ids[0] === ed.axis.of) || $("axisAll").checked);
  const body = {op, level: Number($("opLevel").value), w: ed.s.w, h: ed.s.h,
                paths: Object.fromEntries(ids.map(id => [id, ed.objs.get(id).d]))};
  if (op === "auto") body.fills = Object.fromEntries(ids.map(id => [id, ed.objs.get(id).row.fill]));
  if (given) body.axis = {cx: ed.axis.cx, cy: ed.axis.cy, deg: ed.axis.deg};
  const session = ed.s;
  setBusy(true);
  polesStatus("Sedang dikerjakan…");
  let data;
  try { ({data} = await post("/api/poles/" + ed.job + "/op", body)); } finally { setBusy(false); }
  if (ed.s !== session) return;  // the editor was closed meanwhile
  if (!data.ok) { polesStatus(data.message, true); return; }
  if (op === "merge") {
    const m = data.merged;
    const gone = m.gone.filter(id => ed.objs.has(id));
    change([m.keep, ...gone], () => {
      const kept = ed.objs.get(m.keep);
      kept.d = m.d;
      kept.row = Object.assign({}, kept.row, {anchors: m.anchors, area: m.area});
      for (const id of gone) ed.objs.get(id).deleted = true;
      ed.sel = new Set([m.keep]);
    });
    polesStatus((gone.length + 1) + " objek digabung: " + m.pieces + " bagian, " + m.holes + " lubang, " +
                m.before + " → " + m.anchors + " titik.");
    return;
  }
  const changed = Object.keys(data.results || {}).filter(id => ed.objs.has(id));
  if (changed.length) change(changed, () => {
    for (const id of changed) {
      const o = ed.objs.get(id), r = data.results[id];
      o.d = r.d;
      o.row = Object.assign({}, o.row, {anchors: r.anchors});
    }
  });
  const parts = [];
  // A reply's axis is the one object's own only when one object was sent.
  if (data.axis && ids.length === 1) {
    ed.axis = Object.assign({}, data.axis, {of: ids[0]});
    $("axisAll").checked = false;
    parts.push("Sumbu " + ids[0] + ": simetris " + data.axis.pct + "%, selisih " + data.axis.miss + ".");
    if (op === "axis" && chosen().length > 1)
      parts.push("Simetris mencari sumbu tiap objek sendiri; centang \u201cPakai sumbu ini untuk semua\u201d " +
                 "untuk memakai sumbu ini.");
    showSide();
  }
  if (op !== "axis") {
    const before = changed.reduce((n, id) => n + data.results[id].before, 0);
    const after = changed.reduce((n, id) => n + data.results[id].anchors, 0);
    parts.push(changed.length + " objek berubah" + (changed.length ? " (" + before + " → " + after + " titik)" : "") +
               ", " + (data.unchanged || []).length + " tetap.");
  }
  if (op === "sym" && !given && ids.length > 1) parts.push("Tiap objek dicerminkan pada sumbunya sendiri.");
  if (op === "sym" && !changed.length)
    parts.push(given ? "Tidak ada yang berubah: objek sudah simetris terhadap sumbu ini, atau sumbunya tidak melewati objek."
                     : "Tidak ada yang berubah: objek sudah simetris terhadap sumbunya sendiri.");
  for (const n of data.notes || []) parts.push(n);
  polesStatus(parts.join(" "));
}
for (const b of document.querySelectorAll("[data-op]")) b.addEventListener("click", act(() => runOp(b.dataset.op)));

function saveBody() {
  const deleted = [], edits = {};
  for (const [id, o] of ed.objs) {
    if (o.deleted) deleted.push(id);
    else if (o.d !== o.d0) edits[id] = o.d;
  }
  return {deleted, edits, stamp: ed.s.stamp};
}

async function save(extra) {
  if (ed.busy) return;
  const session = ed.s;
  setBusy(true);
  polesStatus("Menyimpan…");
  let data;
  try { ({data} = await post("/api/poles/" + ed.job + "/save", Object.assign(saveBody(), extra))); }
  finally { setBusy(false); }
  if (ed.s !== session) return;
  $("polesOverwrite").hidden = !data.exists;
  if (!data.ok) { polesStatus(data.message + (data.exists ? " Klik Timpa untuk menggantinya." : ""), true); return; }
  const from = ed.job;
  changedFiles(from);
  // The saved file has new object ids: the editor goes on from the file as written.
  const next = data.id || from;
  const again = await api("/api/poles/" + next);
  if (!again.data.ok) { polesStatus(again.data.message, true); return; }
  ed.job = next;
  loadSession(again.data);
  polesStatus("Tersimpan: " + data.files.join(", "));
}
$("polesSave").addEventListener("click", act(() => save({replace: true})));
$("polesSaveAs").addEventListener("click", act(() => {
  const name = $("polesName").value.trim();
  if (!name) { polesStatus("Tulis nama file dulu.", true); $("polesName").focus(); return; }
  return save({name});
}));
$("polesOverwrite").addEventListener("click", act(() => save({name: $("polesName").value.trim(), overwrite: true})));
$("polesName").addEventListener("input", () => { $("polesOverwrite").hidden = true; });

function closePoles() {
  const unsaved = ed.undo.length > 0;
  if (unsaved && !ed.closing) {
    ed.closing = true;
    polesStatus("Perubahan belum disimpan. Klik Tutup (atau tekan Esc) sekali lagi untuk membuangnya.", true);
    return;
  }
  $("poles").hidden = true;
  $("canvas").replaceChildren();
  const opener = ed.opener, from = ed.from;
  ed.s = null; ed.svg = null; ed.job = null; ed.opener = null; ed.axis = null;
  // The focus goes back to the "Poles" button that opened the editor, or to its row's new one
  // when the row was drawn again meanwhile.
  const back = () => {
    if (opener && opener.isConnected) { opener.focus(); return; }
    const row = document.querySelector('#jobs li[data-id="' + CSS.escape(String(from)) + '"]');
    const b = row && [...row.querySelectorAll(".actions button")].find(x => x.textContent.startsWith("Poles"));
    if (b) b.focus();
  };
  back();
  const p = poll();
  if (p) p.then(() => { if (document.activeElement === document.body) back(); });
}
$("polesClose").addEventListener("click", closePoles);

// Tab and Shift+Tab go round the editor's own controls, never to the job list behind it.
function keepTabInside(e) {
  const box = $("poles");
  const all = [...box.querySelectorAll("button, input, select, [tabindex='0']")]
    .filter(x => !x.disabled && x.getClientRects().length > 0);
  if (!all.length) { e.preventDefault(); return; }
  const first = all[0], last = all[all.length - 1], at = document.activeElement;
  const inside = box.contains(at) && at !== box;
  if (!inside || (e.shiftKey ? at === first : at === last)) {
    e.preventDefault();
    (e.shiftKey ? last : first).focus();
  }
}

document.addEventListener("keydown", e => {
  if ($("poles").hidden) return;
  const typing = e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement;
  if ((e.ctrlKey || e.metaKey) && !e.shiftKey && e.key.toLowerCase() === "z" && !typing) {
    e.preventDefault();
    undo();
  } else if ((e.key === "Delete" || e.key === "Backspace") && !typing) {
    e.preventDefault();
    deleteChosen();
  } else if (e.key === "Tab") {
    keepTabInside(e);
  } else if (e.key === "Escape" && !(e.target instanceof HTMLSelectElement)) {
    // A first Escape lets go of the chosen objects; with nothing chosen it closes the editor.
    e.preventDefault();
    if (ed.sel.size) select(null, false); else closePoles();
  }
});
