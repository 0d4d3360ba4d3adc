// The phone panel with the phone link really on. The phone server binds every interface, so
// this file runs itself again inside a network namespace that it makes (a veth pair holding
// 10.77.0.1 and 10.77.0.2, loopback up) and that goes away with it; the browser talks to
// 127.0.0.1 only.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";

const inside = process.env.NIMBAL_BROWSER_NETNS === "1";

if (!inside) {
  test("the phone panel, inside a network namespace of its own", () => {
    const net = [
      "set -e", "ip link set lo up",
      "ip link add v0 type veth peer name v1",
      "ip addr add 10.77.0.1/24 dev v0", "ip addr add 10.77.0.2/24 dev v1",
      "ip link set v0 up", "ip link set v1 up",
      "ip route add default via 10.77.0.2 dev v0",
      'exec "$0" --test "$1"',
    ].join("\n");
    // The inner run reports on its own, not to this runner.
    const env = { ...process.env, NIMBAL_BROWSER_NETNS: "1" };
    delete env.NODE_TEST_CONTEXT;
    const run = spawnSync("unshare", ["-rn", "bash", "-c", net, process.execPath, fileURLToPath(import.meta.url)],
                          { env, encoding: "utf8", timeout: 180000 });
    assert.equal(run.status, 0, `inside the namespace:\n${run.stdout}\n${run.stderr}`);
    assert.match(run.stdout, /^# pass [1-9]/m);
    assert.match(run.stdout, /^# fail 0$/m);
  });
} else {
  const { startServer, startBrowser, sample } = await import("./lib/harness.mjs");
  const { before, after } = await import("node:test");

  let server, browser, page, status;
  before(async () => {
    server = await startServer();
    browser = await startBrowser(server);
    page = await browser.context.newPage();
    await page.goto(server.url);
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test("switched on, the phone panel shows the address, a six-digit PIN and the QR codes", async () => {
    await page.click("#phoneBtn");
    // Before switching on, the panel says what the link is; the focus is inside the panel.
    assert.match(await page.locator("#phoneNote").textContent(), /HTTP biasa di jaringan lokal/);
    assert.equal(await page.evaluate(() => document.getElementById("phone").contains(document.activeElement)), true);
    await page.check("#phoneOn");
    const url = page.locator("#phoneUrl");
    await url.waitFor({ timeout: 60000 });
    status = await server.json("/api/phone");
    assert.equal(status.on, true);
    assert.equal(await url.textContent(), status.url);
    assert.match(status.url, /^http:\/\/[a-z0-9-]+\.local:\d+$/);
    assert.match(await page.locator("#phonePin").textContent(), /^\d{6}$/);
    assert.equal(await page.locator("#phonePin").textContent(), status.pin);
    const qrs = page.locator("#phoneBody img.qr");
    assert.equal(await qrs.count(), 1 + status.backup.length);
    for (const img of await qrs.elementHandles()) {
      await page.waitForFunction(i => i.complete && i.naturalWidth > 0, img);
      assert.match(await img.getAttribute("src"), /^blob:/);
    }
    // Each backup code is captioned with the address it opens, not only the interface's name.
    const captions = await page.locator("#phoneBody figcaption").allTextContents();
    assert.equal(captions.length, status.backup.length);
    status.backup.forEach((b, i) => assert.equal(captions[i], b.name + b.url));
    assert.ok(status.backup.some(b => b.url.startsWith("http://10.77.0.1:")));
    // Escape closes the panel and gives the focus back to its button.
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("#phone").isHidden(), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), "phoneBtn");
    await page.click("#phoneBtn");
    assert.deepEqual(browser.problems, []);
  });

  // The phone opens the link's own name, which its browser here resolves to 127.0.0.1.
  test("a paired phone gets the page without the computer's controls and sends a picture", async () => {
    const host = new URL(status.url).hostname;
    const phone = await startBrowser(server, { viewport: { width: 390, height: 844 }, hosts: [host],
                                               args: [`--host-resolver-rules=MAP ${host} 127.0.0.1`] });
    try {
      const p = await phone.context.newPage();
      await p.goto(`${status.url}/hp?pin=${status.pin}`);
      // The QR code's address carries the PIN; a PIN form, where one is shown, takes it again.
      if (await p.locator("input[name=pin]").count()) {
        await p.fill("input[name=pin]", status.pin);
        await p.getByRole("button", { name: "Masuk" }).click();
      }
      await p.locator("#pickFiles").waitFor();
      await p.waitForFunction(() => document.getElementById("quitBtn").hidden === true &&
                                    document.getElementById("empty").hidden === false);
      for (const id of ["quitBtn", "phoneBtn", "pickFolder", "outPick", "outOpen", "watchPick"]) {
        assert.equal(await p.locator("#" + id).isVisible(), false, id + " is the computer's");
      }
      const [chooser] = await Promise.all([p.waitForEvent("filechooser"), p.click("#pickFiles")]);
      await chooser.setFiles(sample("circle_icon.png"));
      const row = p.locator("#jobs li", { hasText: "circle_icon.png" });
      await row.locator(".pill", { hasText: "selesai" }).waitFor({ timeout: 120000 });
      assert.equal(await row.getByRole("button", { name: "Tampilkan" }).count(), 0);
      assert.equal(await row.getByRole("button", { name: "Poles" }).count(), 1);
      await page.locator("#phoneBody", { hasText: "HP terhubung:" }).waitFor();
      assert.deepEqual(phone.problems, []);
    } finally {
      await phone.close();
    }
    await page.uncheck("#phoneOn");
    await page.locator("#phoneUrl").waitFor({ state: "detached" });
    assert.equal((await server.json("/api/phone")).on, false);
    assert.deepEqual(browser.problems, []);
  });
}
