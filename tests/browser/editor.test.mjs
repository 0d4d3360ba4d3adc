// The page's work on results: drops of pictures and SVGs, recolouring, and the Poles editor
// (select, merge, undo, save, a file changed behind the editor's back, save under a name).
import { test, before, after, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { appendFileSync } from "node:fs";
import { join } from "node:path";
import { startServer, startBrowser, sample, bytes } from "./lib/harness.mjs";

// An SVG of the program's own form: one path per shape, classes for the colours.
function svgOf(w, h, shapes) {
  const styles = shapes.map(([fill], i) => `.st${i}{fill:${fill};}`).join("");
  const paths = shapes.map(([, d], i) => `<path class="st${i}" d="${d}"/>`).join("\n");
  return `<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg" id="Layer_1" ` +
         `viewBox="0 0 ${w} ${h}">\n<style>${styles}</style>\n${paths}\n</svg>\n`;
}
const TWO_SQUARES = svgOf(200, 100, [["#FF0000", "M20 20H100V80H20Z"], ["#0000FF", "M100 20H180V80H100Z"]]);
const THREE_COLOURS = svgOf(300, 100, [["#FF0000", "M10 10H90V90H10Z"], ["#00FF00", "M110 10H190V90H110Z"],
                                       ["#0000FF", "M210 10H290V90H210Z"]]);

let server, browser, page;
before(async () => {
  server = await startServer();
  browser = await startBrowser(server);
});
// Each check starts on a page of its own, so that one left half-way does not stand in the next.
beforeEach(async () => {
  browser.problems.length = 0;
  page = await browser.context.newPage();
  await page.goto(server.url);
});
afterEach(async () => {
  await page.close();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

const jobs = async () => (await server.json("/api/jobs")).jobs;

// Puts an SVG into the list through the page's own file input and returns its row.
async function openSvg(name, text) {
  await page.setInputFiles("#fileSvg", { name, mimeType: "image/svg+xml", buffer: Buffer.from(text) });
  const row = page.locator("#jobs li", { hasText: name }).filter({ has: page.locator(".pill.done") }).last();
  await row.waitFor();
  return { row, id: await row.getAttribute("data-id") };
}

test("a dropped picture becomes a conversion, a dropped SVG an opened job", async () => {
  const before = (await jobs()).length;
  const dt = await page.evaluateHandle(([png, svg]) => {
    const dt = new DataTransfer();
    const raw = Uint8Array.from(atob(png), c => c.charCodeAt(0));
    dt.items.add(new File([raw], "circle_icon.png", { type: "image/png" }));
    dt.items.add(new File([svg], "dropped.svg", { type: "image/svg+xml" }));
    return dt;
  }, [bytes(sample("circle_icon.png")).toString("base64"), TWO_SQUARES]);
  await page.dispatchEvent("#drop", "drop", { dataTransfer: dt });
  await page.locator("#jobs li", { hasText: "dropped.svg" }).waitFor();
  await page.locator("#jobs li", { hasText: "circle_icon.png" }).waitFor();
  const added = (await jobs()).slice(before);
  assert.deepEqual(added.map(j => [j.name, j.origin]).sort(), [["circle_icon.png", ""], ["dropped.svg", "open"]]);
  assert.equal(added.find(j => j.origin === "open").status, "done");
  assert.deepEqual(browser.problems, []);
});

test("recolouring a swatch: the list and the colour count follow", async () => {
  const { row, id } = await openSvg("three.svg", THREE_COLOURS);
  await row.getByRole("button", { name: "Warna" }).click();
  const dialog = page.locator("#colors");
  await dialog.locator('li[data-fill="#FF0000"]').waitFor();
  assert.equal(await page.locator("#colorsCount").textContent(), "3 warna");
  await dialog.locator('li[data-fill="#FF0000"] input[type=color]').fill("#00ff00");
  await page.click("#colorsApply");
  await page.locator("#colorsCount", { hasText: "2 warna" }).waitFor();
  assert.deepEqual(await dialog.locator("#colorList li").evaluateAll(lis => lis.map(li => li.textContent)),
                   ["#00FF002 bentuk", "#0000FF1 bentuk"]);
  const colours = await server.json("/api/colors/" + id);
  assert.deepEqual(colours.colors, [{ fill: "#00FF00", paths: 2 }, { fill: "#0000FF", paths: 1 }]);
  await page.click("#colorsClose");
  await row.locator(".facts", { hasText: "2 warna" }).waitFor();
  assert.deepEqual(browser.problems, []);
});

test("Poles: merge two touching squares, undo, save, a changed file, save under a name", async () => {
  const { row, id } = await openSvg("squares.svg", TWO_SQUARES);
  await row.getByRole("button", { name: "Poles" }).click();
  const canvas = page.locator("#canvas");
  const square = n => canvas.locator(`path[data-oid="o${n}"]`);
  await square(1).waitFor();
  const d0 = await square(0).getAttribute("d");

  await square(0).click();
  await square(1).click({ modifiers: ["Shift"] });
  assert.equal(await page.locator("#selInfo").textContent(), "2 objek dipilih");
  // A red and a blue square: the first "Gabung" only warns that one colour will be left.
  let sent = 0;
  page.on("request", r => { if (r.url().endsWith("/op")) sent++; });
  await page.getByRole("button", { name: "Gabung" }).click();
  await page.locator("#polesStatus", { hasText: "punya 2 warna" }).waitFor();
  assert.equal(sent, 0, "nothing is merged before the warning is answered");
  assert.equal(await square(1).isVisible(), true);
  await page.getByRole("button", { name: "Gabung" }).click();
  await page.locator("#polesStatus", { hasText: "digabung" }).waitFor();
  assert.equal(await square(1).isVisible(), false, "the merged-away square is gone");
  assert.notEqual(await square(0).getAttribute("d"), d0);

  await page.keyboard.press("Control+z");
  assert.equal(await square(1).isVisible(), true, "undo brings the square back");
  assert.equal(await square(0).getAttribute("d"), d0, "and the kept square's outline");

  assert.equal(await page.locator("#polesUndo").isDisabled(), true, "nothing left to undo");
  await square(0).click();
  await square(1).click({ modifiers: ["Shift"] });
  await page.getByRole("button", { name: "Gabung" }).click();
  await page.getByRole("button", { name: "Gabung" }).click();
  await page.locator("#polesStatus", { hasText: "digabung" }).waitFor();
  await page.click("#polesSave");
  await page.locator("#polesStatus", { hasText: "Tersimpan" }).waitFor();
  const session = await server.json("/api/poles/" + id);
  assert.equal(session.objects.length, 1, "the saved file has one object fewer");
  await page.locator("#objList li").first().waitFor();
  assert.equal(await page.locator("#objList li").count(), 1, "the editor reopened the saved file");

  // The file changes behind the editor: its stamp no longer holds and the save is refused.
  const job = (await jobs()).find(j => j.id === id);
  appendFileSync(join(job.folder, job.file), "<!-- changed -->\n");
  await square(0).click();
  await page.click("#opDelete");
  await page.click("#polesSave");
  await page.locator("#polesStatus", { hasText: "File SVG berubah sejak Poles dibuka. Tutup Poles lalu buka lagi." }).waitFor();
  await page.keyboard.press("Control+z");

  // Saving under the name of an existing file asks first; Timpa saves over it as a new job.
  await page.click("#polesClose");
  await row.getByRole("button", { name: "Poles" }).click();
  await square(0).waitFor();
  await page.fill("#polesName", "three");
  await page.click("#polesSaveAs");
  await page.locator("#polesStatus", { hasText: "three.svg sudah ada di folder itu." }).waitFor();
  await page.click("#polesOverwrite");
  await page.locator("#polesStatus", { hasText: "Tersimpan: three.svg" }).waitFor();
  const copy = (await jobs()).filter(j => j.origin === "poles");
  assert.deepEqual(copy.map(j => j.name), ["three.svg"]);
  assert.equal(await page.locator("#polesTitle").textContent(), "Poles — three.svg");
  await page.click("#polesClose");
  assert.deepEqual(browser.problems, []);
});

test("Poles draws the preview from its shapes alone: no script, handler, style or outside paint", async () => {
  const { row, id } = await openSvg("plain.svg", TWO_SQUARES);
  const hostile = '<script>window.__ran = 1</script><image href="http://10.1.2.3/x.png" onload="window.__ran = 2"/>' +
                  '<foreignObject><div xmlns="http://www.w3.org/1999/xhtml" onclick="window.__ran = 3">x</div></foreignObject>' +
                  '<path onclick="window.__ran = 4" style="fill:url(http://10.1.2.3/p)" id="o0"';
  await page.route(`**/api/poles/${id}`, async route => {
    const response = await route.fetch();
    const session = await response.json();
    session.svg = session.svg.replace('<path id="o0"', hostile).replace('fill="#0000FF"', 'fill="url(http://10.1.2.3/q#p)"');
    await route.fulfill({ response, json: session });
  });
  try {
    await row.getByRole("button", { name: "Poles" }).click();
    const square = page.locator('#canvas path[data-oid="o0"]');
    await square.waitFor();
    await square.click();
    const drawing = await page.evaluate(() => {
      const svg = document.querySelector("#canvas svg");
      return {
        tags: [...svg.querySelectorAll("*")].map(e => e.localName),
        attrs: [...svg.querySelectorAll("path")].map(p => p.getAttributeNames().sort().join(" ")),
        ran: window.__ran,
      };
    });
    assert.deepEqual(drawing.tags, ["g", "path", "path"]);
    assert.deepEqual(drawing.attrs, ["class d data-oid fill", "d data-oid"]);
    assert.equal(drawing.ran, undefined);
    await page.click("#polesClose");
  } finally {
    await page.unroute(`**/api/poles/${id}`);
  }
  // The inert document the preview is parsed into shares the page's policy, which refuses the
  // three handlers and the style attribute there as well; nothing else is refused or fails.
  assert.deepEqual(browser.problems.sort(), [...Array(3).fill("policy: script-src-attr inline"),
                                             "policy: style-src-attr inline"]);
});

// Three heads, each nearly symmetric about its own upright axis (the peak leans left a little).
const HEADS = svgOf(300, 100, [0, 100, 200].map((x, i) =>
  [["#AA3300", "#AA3300", "#AA3300"][i], `M${x + 10} 90V40L${x + 44} 10L${x + 90} 40V90Z`]));
const opBody = req => req.postDataJSON();
const waitOp = () => page.waitForRequest(r => r.url().endsWith("/op"));
const head = n => page.locator(`#canvas path[data-oid="o${n}"]`);
async function openHeads(name) {
  const { row } = await openSvg(name, HEADS);
  await row.getByRole("button", { name: "Poles" }).click();
  await head(2).waitFor();
}

test("Poles by keyboard: focus on open, Tab kept inside, objects chosen by Space/Enter, Escape closes", async () => {
  const { row } = await openSvg("keys.svg", THREE_COLOURS);
  const opener = row.getByRole("button", { name: "Poles" });
  await opener.focus();
  await page.keyboard.press("Enter");
  await page.locator('#canvas path[data-oid="o2"]').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.id), "poles", "the editor takes the focus");

  // Forwards and backwards, the focus never leaves the editor, and it reaches the object list.
  const stops = new Set();
  for (const key of ["Tab", "Shift+Tab"]) {
    for (let i = 0; i < 30; i++) {
      await page.keyboard.press(key);
      const at = await page.evaluate(() => {
        const a = document.activeElement;
        return { inside: document.getElementById("poles").contains(a) && a.id !== "poles", what: a.id || a.dataset.oid };
      });
      assert.ok(at.inside, key + " left the editor");
      stops.add(at.what);
    }
  }
  for (const want of ["opDelete", "polesClose", "o0", "o2"]) assert.ok(stops.has(want), "Tab reaches " + want);

  const item = n => page.locator(`#objList li[data-oid="o${n}"]`);
  await item(0).focus();
  await page.keyboard.press("Space");
  assert.equal(await page.locator("#selInfo").textContent(), "1 objek dipilih");
  assert.equal(await item(0).getAttribute("aria-selected"), "true");
  assert.equal(await page.evaluate(() => document.activeElement.dataset.oid), "o0", "the row keeps the focus");
  await page.keyboard.press("Tab");
  await page.keyboard.press("Shift+Enter");
  assert.equal(await page.locator("#selInfo").textContent(), "2 objek dipilih");
  await page.keyboard.press("Enter");
  assert.equal(await page.locator("#selInfo").textContent(), "1 objek dipilih", "Enter alone chooses one");

  // Escape lets go of the choice first; with changes unsaved it asks before closing.
  await page.keyboard.press("Delete");
  await page.locator("#polesStatus", { hasText: "1 objek dihapus." }).waitFor();
  await page.keyboard.press("Escape");
  await page.locator("#polesStatus", { hasText: "Perubahan belum disimpan." }).waitFor();
  assert.equal(await page.locator("#poles").isVisible(), true);
  await page.keyboard.press("Escape");
  await page.locator("#poles").waitFor({ state: "hidden" });
  await page.waitForFunction(() => document.activeElement.textContent.startsWith("Poles"));
  assert.equal(await page.evaluate(() => document.activeElement.closest("li.job").dataset.id),
               await row.getAttribute("data-id"), "the focus is back on the row's Poles button");
  assert.deepEqual(browser.problems, []);
});

test("Poles mirror flow: the axis is one object's, Simetris uses each object's own unless kept for all", async () => {
  await openHeads("heads.svg");
  await head(0).click();
  await head(1).click({ modifiers: ["Shift"] });
  await head(2).click({ modifiers: ["Shift"] });

  let req = waitOp();
  await page.getByRole("button", { name: "Cari sumbu" }).click();
  assert.deepEqual(Object.keys(opBody(await req).paths), ["o0"], "the axis is measured on the first object");
  await page.locator("#polesStatus", { hasText: "Sumbu o0:" }).waitFor();
  assert.match(await page.locator("#polesStatus").textContent(), /Pakai sumbu ini untuk semua/);
  assert.equal(await page.locator("#selInfo").textContent(), "3 objek dipilih · sumbu dari o0");
  assert.equal(await page.locator('#objList li[data-oid="o0"] .axisOf').count(), 1);

  req = waitOp();
  await page.getByRole("button", { name: "Simetris" }).click();
  const own = opBody(await req);
  assert.equal(own.axis, undefined, "with several chosen, each finds its own axis");
  assert.deepEqual(Object.keys(own.paths).sort(), ["o0", "o1", "o2"]);
  await page.locator("#polesStatus", { hasText: "Tiap objek dicerminkan pada sumbunya sendiri." }).waitFor();
  const box = await head(2).evaluate(p => { const b = p.getBBox(); return { x: b.x, width: b.width }; });
  assert.ok(box.x > 200 && box.width > 60, "the right head is whole, not cut by the left head's axis");

  // Kept for all on purpose: the shown axis goes with the request; the far head has nothing
  // on the axis, and the page says why it stayed.
  await head(2).click();
  await page.check("#axisAll");
  req = waitOp();
  await page.getByRole("button", { name: "Simetris" }).click();
  const kept = opBody(await req);
  assert.deepEqual(Object.keys(kept.paths), ["o2"]);
  assert.ok(kept.axis && Math.abs(kept.axis.cx - 50) < 10, "the left head's axis is sent");
  await page.locator("#polesStatus", { hasText: "Tidak ada yang berubah: objek sudah simetris terhadap sumbu ini" }).waitFor();
  await page.click("#polesClose");
  await page.click("#polesClose");
  assert.deepEqual(browser.problems, []);
});

test("Poles during work: tools off while a request runs, new point counts, touch choice", async () => {
  await openHeads("work.svg");
  // No Shift on a phone: "Pilih banyak" makes every tap add.
  await page.click("#polesMulti");
  await head(0).click();
  await head(1).click();
  assert.equal(await page.locator("#selInfo").textContent(), "2 objek dipilih");
  await head(1).click();
  assert.equal(await page.locator("#selInfo").textContent(), "1 objek dipilih", "a second tap takes one away");
  await head(2).click();

  let release;
  const held = new Promise(r => { release = r; });
  await page.route("**/op", async route => { await held; await route.continue(); });
  const reply = page.waitForResponse(r => r.url().endsWith("/op"));
  await page.getByRole("button", { name: "Haluskan" }).click();
  await page.locator("#polesStatus", { hasText: "Sedang dikerjakan" }).waitFor();
  const off = await page.evaluate(() => [...document.querySelectorAll("#poles .tools button, #poles .tools select")]
    .filter(b => !b.hidden && !b.disabled).map(b => b.id || b.textContent));
  assert.deepEqual(off, ["polesClose"], "only Tutup stays on");
  release();
  const data = await (await reply).json();
  await page.unroute("**/op");
  await page.locator("#polesStatus", { hasText: "objek berubah" }).waitFor();
  assert.equal(await page.locator("[data-op=smooth]").isDisabled(), false);
  const changed = Object.entries(data.results);
  assert.ok(changed.length > 0);
  for (const [id, r] of changed)
    assert.match(await page.locator(`#objList li[data-oid="${id}"]`).textContent(), new RegExp(`^${id}${r.anchors} titik`));
  await page.click("#polesClose");
  await page.click("#polesClose");
  assert.deepEqual(browser.problems, []);
});
