// The operators' page in a real Chromium (Debian's, driven by playwright-core) against a real
// console on 127.0.0.1 and real agents: sign-in, the fleet following progress, a command queued
// from a form reaching `corvane heartbeat` and its answer shown, the install's typed
// confirmation, what a viewer may do, the CSRF token, escaping, and signing out. Screenshots of
// every page go to BROWSER_SHOTS_DIR.

import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFile, execFileSync, spawn } from "node:child_process";
import { promisify } from "node:util";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const consoleBin = process.env.TARVIK_CONSOLE_BIN;
const agentBin = process.env.CORVANE_BIN;
const work = mkdtempSync(join(tmpdir(), "tarvik-browser-"));
const database = process.env.TARVIK_BROWSER_DATABASE || `sqlite:${join(work, "console.db")}`;
const shots = process.env.BROWSER_SHOTS_DIR || join(work, "shots");
const engine = database.startsWith("sqlite:") ? "sqlite" : "postgresql";
mkdirSync(shots, { recursive: true });

let server, files, browser, base, filesBase;
const image = Buffer.from("not a real image, but the bytes the checksum names\n".repeat(100));
const imageSum = createHash("sha256").update(image).digest("hex");

function cli(args, input) {
  return execFileSync(consoleBin, [...args, "--database", database], {
    input: input ?? "",
    encoding: "utf8",
  });
}

const run = promisify(execFile);

// An agent with a data folder of its own, as on a computer of its own. Run without blocking:
// the file server it downloads from answers in this process.
function agent(name) {
  const home = join(work, name);
  const env = {
    PATH: "/usr/bin:/bin",
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    PROGRAMDATA: join(home, "programdata"),
    COMPUTERNAME: name,
    LANG: "C.UTF-8",
  };
  return async (...args) => (await run(agentBin, args, { env, encoding: "utf8" })).stdout;
}

// Waits (bounded) for `check` to hold.
async function until(check, what) {
  for (let i = 0; i < 200; i++) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.fail(`never: ${what}`);
}

function chromiumPath() {
  for (const dir of (process.env.PATH || "/usr/bin").split(":")) {
    for (const name of ["chromium", "chromium-browser"]) {
      try {
        execFileSync("test", ["-x", join(dir, name)]);
        return join(dir, name);
      } catch {}
    }
  }
  return "/usr/bin/chromium";
}

async function signIn(name) {
  const context = await browser.newContext({ locale: "zh-CN", viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(`${base}/devices`);
  assert.match(page.url(), /\/login$/);
  await page.fill("input[name=name]", name);
  await page.fill("input[name=password]", "correct horse battery");
  await page.click("button[type=submit]");
  await page.waitForURL(/\/devices$/);
  return { context, page };
}

before(async () => {
  cli(["user", "add", "ann", "--role", "admin"], "correct horse battery\n");
  cli(["user", "add", "vic", "--role", "viewer"], "correct horse battery\n");
  cli(["order", "add", "ORD-PAGE"]);
  files = createServer((request, response) => {
    if (request.url === "/win11.wim") return response.end(image);
    if (request.url === "/win11.wim.sha256") return response.end(`${imageSum}  win11.wim\n`);
    response.statusCode = 404;
    response.end();
  });
  await new Promise((resolve) => files.listen(0, "127.0.0.1", resolve));
  filesBase = `http://127.0.0.1:${files.address().port}`;
  server = spawn(consoleBin, ["serve", "--listen", "127.0.0.1:0", "--database", database], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  base = await new Promise((resolve, reject) => {
    let said = "";
    server.stdout.on("data", (chunk) => {
      said += chunk;
      const found = said.match(/listening on (http:\/\/127\.0\.0\.1:\d+)/);
      if (found) resolve(found[1]);
    });
    server.on("exit", () => reject(new Error("the console ended")));
  });
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  browser = await chromium.launch({ executablePath: chromiumPath(), args });
});

after(async () => {
  await browser?.close();
  server?.kill("SIGKILL");
  files?.close();
  rmSync(work, { recursive: true, force: true });
});

test("the fleet follows an agent, and a command from the form reaches it", async () => {
  const pc = agent("PC-PAGE");
  const registered = await pc("register", "--order-code", "ORD-PAGE", "--console-url", base);
  const device = registered.match(/device_id=(\S+)/)[1];
  await pc("heartbeat");
  const { context, page } = await signIn("ann");
  await page.waitForSelector(`text=PC-PAGE`);
  assert.equal(await page.locator("tbody tr").count(), 1);
  await page.screenshot({ path: join(shots, `${engine}-devices.png`), fullPage: true });

  // The page follows a progress report without a reload.
  await pc("progress", "--phase", "applying_image", "--percent", "40", "--source", "pe");
  await until(async () => (await page.locator("tbody").innerText()).includes("正在写入系统"),
    "the fleet shows the new phase");
  assert.match(await page.locator("tbody").innerText(), /40%/);

  await page.click(`a[href="/devices/${device}"]`);
  await page.waitForSelector("text=发送命令");
  const pull = page.locator("form.command", { has: page.locator("input[value=image_pull]") });
  await pull.locator("input[name=url]").fill(`${filesBase}/win11.wim`);
  await pull.locator("input[name=sha256]").fill(imageSum);
  await pull.locator("button").click();
  await page.waitForSelector("td.state.queued");
  const beat = await pc("heartbeat");
  assert.match(beat, /pending=1/);
  assert.match(beat, /\(image_pull\) => image_pull ok/, beat);
  await page.reload();
  await page.waitForSelector("td.state.succeeded");
  assert.match(await page.locator("td.state.succeeded + td").innerText(), /image_pull ok sku=win11-pro-x64/);

  // The wipe needs the computer's name typed.
  const install = page.locator("form.command", { has: page.locator("input[value=install]") });
  await install.locator("input[name=confirm_wipe]").check();
  await install.locator("input[name=confirm_host]").fill("ANOTHER-PC");
  await install.locator("button").click();
  await page.waitForSelector("text=主机名不一致");
  assert.equal(await page.locator("td.state.queued").count(), 0, "nothing queued");
  await page.screenshot({ path: join(shots, `${engine}-device.png`), fullPage: true });

  for (const [path, name] of [["/orders", "orders"], ["/releases", "releases"],
    ["/accounts", "accounts"], ["/audit", "audit"]]) {
    await page.goto(`${base}${path}`);
    await page.screenshot({ path: join(shots, `${engine}-${name}.png`), fullPage: true });
  }
  // Signing out ends the session: its cookie opens nothing any more.
  const cookies = await context.cookies();
  await page.goto(`${base}/devices`);
  await page.click("form.signout button");
  await page.waitForURL(/\/login$/);
  const again = await browser.newContext();
  await again.addCookies(cookies);
  const stale = await again.newPage();
  await stale.goto(`${base}/devices`);
  assert.match(stale.url(), /\/login$/);
  await again.close();
  await context.close();
});

test("a viewer sees no forms, and forged or tokenless posts are refused", async () => {
  // A host name of <script> is text on the page.
  const answer = await fetch(`${base}/api/devices/register`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ device_id: "dev-script", order_code: "ORD-SCRIPT", hostname: "<script>x</script>" }),
  });
  assert.equal(answer.status, 200);
  cli(["order", "add", "ORD-SCRIPT"]);
  await fetch(`${base}/api/devices/register`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ device_id: "dev-script", order_code: "ORD-SCRIPT", hostname: "<script>x</script>" }),
  });

  const { context, page } = await signIn("vic");
  await page.waitForSelector("text=<script>x</script>");
  assert.equal(await page.locator("form.bulk").count(), 0);
  await page.click('a[href="/devices/dev-script"]');
  await page.waitForSelector("text=进度");
  assert.equal(await page.locator("form.command").count(), 0, "no command forms for a viewer");
  await page.screenshot({ path: join(shots, `${engine}-viewer.png`), fullPage: true });

  // A POST made with the viewer's own session and token is still refused.
  const csrf = await page.locator("input[name=csrf]").first().inputValue();
  const forged = await page.evaluate(async ({ csrf }) => {
    const form = new URLSearchParams({ csrf, kind: "info" });
    const sent = await fetch("/devices/dev-script/commands", { method: "POST", body: form });
    return sent.status;
  }, { csrf });
  assert.equal(forged, 403);
  const tokenless = await page.evaluate(async () => {
    const sent = await fetch("/orders", { method: "POST", body: new URLSearchParams({ count: "1" }) });
    return sent.status;
  });
  assert.equal(tokenless, 403);
  await context.close();

  const admin = await signIn("ann");
  const noToken = await admin.page.evaluate(async () => {
    const sent = await fetch("/orders", { method: "POST", body: new URLSearchParams({ count: "1" }) });
    return sent.status;
  });
  assert.equal(noToken, 403, "an admin's post without the CSRF token");
  await admin.context.close();
});
