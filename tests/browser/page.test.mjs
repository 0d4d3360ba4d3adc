// The page over a real server: it runs from its own script and style files under a policy that
// refuses inline ones, a picture uploaded through the page's file input is converted and shown,
// its download is the result file, and a wrong session stops the page.
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { startServer, startBrowser, sample } from "./lib/harness.mjs";

let server, browser;
before(async () => {
  server = await startServer();
  browser = await startBrowser(server);
});
after(async () => {
  await browser?.close();
  await server?.stop();
});
// Page errors and policy violations count against the check in which they happen.
beforeEach(() => { browser.problems.length = 0; });

test("the page runs from its own files, and its policy refuses inline script and style", async () => {
  const page = await browser.context.newPage();
  const errors = [];
  page.on("console", m => { if (m.type() === "error") errors.push(m.text()); });
  const files = [];
  page.on("response", r => {
    const path = new URL(r.url()).pathname;
    if (/\.(js|css)$/.test(path)) files.push([path, r.status(), r.headers()["content-type"]]);
  });
  const reply = await page.goto(server.url);
  assert.equal(reply.headers()["content-security-policy"],
               "default-src 'self'; img-src 'self' blob: data:; style-src 'self'; script-src 'self'; " +
               "connect-src 'self'; frame-ancestors 'none'");
  // The page script asked the app for its state (the computer's controls appear), the editor's
  // script is there, and the style sheet is applied.
  await page.locator("#quitBtn").waitFor();
  assert.equal(await page.evaluate(() => typeof openPoles), "function");
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector("header")).backgroundColor),
               "rgb(29, 35, 41)");
  assert.deepEqual(files.sort(), [["/app.css", 200, "text/css; charset=utf-8"],
                                  ["/app.js", 200, "text/javascript; charset=utf-8"],
                                  ["/poles.js", 200, "text/javascript; charset=utf-8"]]);
  assert.deepEqual(browser.problems, []);
  assert.deepEqual(errors, []);

  // Markup put into the page cannot run or style anything.
  const refused = await page.evaluate(() => new Promise(ok => {
    const seen = [];
    document.addEventListener("securitypolicyviolation", e => {
      seen.push(e.effectiveDirective);
      if (seen.length === 3) ok(seen);
    });
    setTimeout(() => ok(seen), 10000);  // so that a missing refusal fails instead of hanging
    const script = document.createElement("script");
    script.textContent = "window.inlineRan = true";
    document.body.append(script);
    const styled = document.createElement("div");
    styled.setAttribute("style", "color: red");
    document.body.append(styled);
    const button = document.createElement("button");
    button.setAttribute("onclick", "window.inlineRan = true");
    document.body.append(button);
    button.click();
  }));
  assert.deepEqual(refused.sort(), ["script-src-attr", "script-src-elem", "style-src-attr"]);
  assert.equal(await page.evaluate(() => window.inlineRan), undefined);
  await page.close();
});

test("an uploaded picture is converted, shown and downloaded as its result", async () => {
  const page = await browser.context.newPage();
  await page.goto(server.url);
  assert.equal(new URL(page.url()).search, "", "the token leaves the address bar");
  await page.setInputFiles("#fileImages", sample("circle_icon.png"));
  const row = page.locator("#jobs li", { hasText: "circle_icon.png" });
  await row.locator(".pill", { hasText: "selesai" }).waitFor({ timeout: 120000 });
  const id = await row.getAttribute("data-id");

  const svgImg = row.locator('img[data-kind="svg"]');
  await page.waitForFunction(img => img.complete && img.naturalWidth > 0, await svgImg.elementHandle());
  assert.match(await svgImg.getAttribute("src"), /^blob:/);
  const srcImg = row.locator('img[data-kind="source"]');
  await page.waitForFunction(img => img.complete && img.naturalWidth > 0, await srcImg.elementHandle());

  const [download] = await Promise.all([page.waitForEvent("download"), row.getByRole("button", { name: "Unduh SVG" }).click()]);
  const chunks = [];
  for await (const c of await download.createReadStream()) chunks.push(c);
  const got = Buffer.concat(chunks);
  const want = Buffer.from(await (await server.api("/api/svg/" + id)).arrayBuffer());
  assert.ok(want.length > 0);
  assert.ok(got.equals(want), "the download is the result file");
  assert.match(download.suggestedFilename(), /\.svg$/);

  const jobs = await server.json("/api/jobs");
  const job = jobs.jobs.find(j => j.id === id);
  assert.match(await row.textContent(), new RegExp(`${job.paths} path · ${job.anchors} titik · ${job.colors} warna`));
  await page.close();
  assert.deepEqual(browser.problems, []);
});

test("a wrong session shows the refusal and stops polling", async () => {
  const page = await browser.context.newPage();
  await page.clock.install();
  const asked = [];
  page.on("request", r => { if (new URL(r.url()).pathname.startsWith("/api/")) asked.push(new URL(r.url()).pathname); });
  await page.goto(server.base + "/?k=wrong");
  const bannerText = page.locator("#banner");
  await bannerText.getByText("Sesi tidak dikenal. Buka nimbalVector dari ikonnya.").waitFor();
  const before = asked.length;
  await page.clock.runFor(20000);
  assert.equal(asked.length, before, "no request after the refusal: " + asked.join(" "));
  assert.ok(!asked.includes("/api/jobs"));
  await page.close();
  assert.deepEqual(browser.problems, []);
});

test("the server's refusals of a sent file are shown as it words them", async () => {
  const page = await browser.context.newPage();
  await page.goto(server.url);
  const cases = [
    ["notes.txt", "not a picture", "notes.txt: bukan file gambar (PNG, JPG, WEBP)."],
    ["empty.png", "", "empty.png: file kosong atau lebih besar dari 60 MB."],
    ["broken.svg", "<svg></svg>", "broken.svg: SVG ini tidak bisa dibaca."],
  ];
  for (const [name, text, message] of cases) {
    await page.setInputFiles("#fileImages", { name, mimeType: "application/octet-stream", buffer: Buffer.from(text) });
    await page.locator("#bannerText", { hasText: message }).waitFor();
  }
  assert.deepEqual((await server.json("/api/jobs")).jobs.filter(j => cases.some(c => c[0] === j.name)), []);
  await page.close();
  assert.deepEqual(browser.problems, []);
});

test("the settings bar changes the app's settings, and a new page shows them", async () => {
  const page = await browser.context.newPage();
  await page.goto(server.url);
  const answered = route => page.waitForResponse(r => new URL(r.url()).pathname === route);
  await Promise.all([answered("/api/preset"), page.selectOption("#preset", "illustration-simple")]);
  await Promise.all([answered("/api/formats"), page.check("#fmtEps")]);
  await Promise.all([answered("/api/formats"), page.check("#optSplit")]);
  await Promise.all([answered("/api/watch"), page.check("#watchAuto")]);
  const state = await server.json("/api/state");
  assert.deepEqual([state.preset, state.formats, state.split, state.abut, state.remove_bg, state.watch.auto],
                   ["illustration-simple", ["eps"], true, false, false, true]);
  await page.close();

  const again = await browser.context.newPage();
  await again.goto(server.url);
  await again.waitForFunction(() => document.getElementById("preset").value === "illustration-simple");
  const checked = await again.evaluate(() => ["fmtEps", "fmtJpg", "optSplit", "optAbut", "optBg", "watchAuto"]
    .map(id => document.getElementById(id).checked));
  assert.deepEqual(checked, [true, false, true, false, false, true]);
  await again.close();
  assert.deepEqual(browser.problems, []);
});

test("every refusal of one drop stays listed until the banner is closed", async () => {
  const page = await browser.context.newPage();
  await page.goto(server.url);
  const messages = ["a.txt: bukan file gambar (PNG, JPG, WEBP).", "b.png: file kosong atau lebih besar dari 60 MB.",
                    "c.doc: bukan file gambar (PNG, JPG, WEBP)."];
  await page.setInputFiles("#fileImages", ["a.txt", "b.png", "c.doc"].map(name =>
    ({ name, mimeType: "application/octet-stream", buffer: Buffer.from(name === "b.png" ? "" : "x") })));
  await page.locator("#bannerText", { hasText: messages[2] }).waitFor();
  assert.equal(await page.locator("#bannerText").textContent(), messages.join("\n"));
  await page.click("#bannerClose");
  assert.equal(await page.locator("#banner").isHidden(), true);
  await page.close();
  assert.deepEqual(browser.problems, []);
});

// The test server has no display: no folder dialog can open there.
test("a folder button whose dialog cannot open says so on the page", async () => {
  const page = await browser.context.newPage();
  await page.goto(server.url);
  const text = "Dialog folder tidak bisa dibuka di komputer ini (perlu zenity atau kdialog).";
  for (const button of ["#outPick", "#watchPick", "#pickFolder"]) {
    await page.click("#bannerClose").catch(() => {});
    await page.evaluate(() => { document.getElementById("banner").hidden = true; });
    await page.click(button);
    await page.locator("#bannerText", { hasText: text }).waitFor();
  }
  await page.close();
  assert.deepEqual(browser.problems, []);
});

// Files the dialog chose that are not this program's SVGs: the page names them and says what opens.
test("SVGs that cannot be opened are named with what the program can open", async () => {
  const page = await browser.context.newPage();
  await page.goto(server.url);
  await page.route("**/api/open-svg", route =>
    route.fulfill({ contentType: "application/json", body: JSON.stringify({ ids: [], bad: ["logo.svg", "peta.svg"] }) }));
  await page.click("#openSvg");
  const text = "Tidak bisa dibuka: logo.svg, peta.svg. Yang bisa dibuka hanya SVG hasil nimbalVector yang berisi bentuk.";
  await page.locator("#bannerText", { hasText: text }).waitFor();
  await page.close();
  assert.deepEqual(browser.problems, []);
});

test("the colours dialog takes the focus, keeps Tab inside, closes with Escape and gives the focus back", async () => {
  const page = await browser.context.newPage();
  await page.goto(server.url);
  await page.setInputFiles("#fileImages", sample("circle_icon.png"));
  const row = page.locator("#jobs li", { hasText: "circle_icon.png" }).last();
  await row.locator(".pill", { hasText: "selesai" }).waitFor({ timeout: 120000 });
  // Row buttons name the file they act on.
  const warna = row.getByRole("button", { name: "Warna — circle_icon.png" });
  await warna.focus();
  await page.keyboard.press("Enter");
  await page.locator("#colors").waitFor();
  const inside = () => page.evaluate(() => document.getElementById("colors").contains(document.activeElement));
  assert.equal(await inside(), true, "focus moves into the dialog");
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press(i % 3 ? "Tab" : "Shift+Tab");
    assert.equal(await inside(), true, "Tab stays inside the dialog");
  }
  await page.keyboard.press("Escape");
  assert.equal(await page.locator("#colors").isHidden(), true);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Warna — circle_icon.png");
  await page.close();
  assert.deepEqual(browser.problems, []);
});

test("the row of an opened SVG lists no formats that were never written", async () => {
  const page = await browser.context.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => document.getElementById("preset").value !== "");
  if (!(await page.isChecked("#fmtEps")))
    await Promise.all([page.waitForResponse(r => new URL(r.url()).pathname === "/api/formats"), page.check("#fmtEps")]);
  assert.deepEqual((await server.json("/api/state")).formats, ["eps"]);
  const done = (await server.json("/api/jobs")).jobs.find(j => j.status === "done" && j.origin !== "open");
  assert.ok(done, "an earlier check left a finished result");
  const svg = Buffer.from(await (await server.api("/api/svg/" + done.id)).arrayBuffer());
  await page.setInputFiles("#fileSvg", { name: "opened.svg", mimeType: "image/svg+xml", buffer: svg });
  const row = page.locator("#jobs li", { hasText: "dibuka dari SVG" }).filter({ hasText: "opened" });
  await row.waitFor();
  assert.doesNotMatch(await row.locator(".facts").first().textContent(), /EPS/);
  await page.close();
  assert.deepEqual(browser.problems, []);
});

// The job list is the page's own view here: a running conversion is shown without making one.
test("Keluar during a conversion asks first, and a refusal keeps the program running", async () => {
  const page = await browser.context.newPage();
  const asked = [];
  page.on("request", r => asked.push(new URL(r.url()).pathname));
  await page.route("**/api/jobs*", async route => {
    const real = await (await route.fetch()).json();
    real.jobs = [{id: "feedfeedfeed", name: "lama.png", status: "running", elapsed: 3, preset: "auto",
                  formats: ["svg"], tips: [], origin: "upload", nosrc: true, message: ""}, ...(real.jobs || [])];
    await route.fulfill({json: real});
  });
  await page.goto(server.url);
  await page.locator("#jobs li", { hasText: "lama.png" }).waitFor();
  const questions = [];
  page.on("dialog", d => { questions.push(d.message()); d.dismiss(); });
  await page.click("#quitBtn");
  await page.waitForFunction(() => true);
  assert.deepEqual(questions, ["Ada gambar yang sedang dikonversi. Konversinya akan dihentikan. Tetap keluar?"]);
  assert.ok(!asked.includes("/api/quit"), "nothing is asked of the program after No");
  assert.equal(await page.locator("#banner").isHidden(), true);
  assert.equal((await server.json("/api/state")).preset !== undefined, true);
  await page.close();
  assert.deepEqual(browser.problems, []);
});
