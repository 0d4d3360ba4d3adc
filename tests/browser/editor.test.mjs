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
