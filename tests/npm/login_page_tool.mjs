// Drives the login page in headless Chromium and prints what a user would see, as JSON on standard output.
// Input on standard input: {"base": "http://127.0.0.1:port", "chromium": "/usr/bin/chromium",
// "password": "...", "timeout_password": "..."}.
import puppeteer from "puppeteer-core";

const input = JSON.parse(await new Promise((resolve) => {
  let text = "";
  process.stdin.on("data", (d) => { text += d; });
  process.stdin.on("end", () => resolve(text));
}));

const args = ["--headless=new", "--disable-gpu", "--no-first-run"];
if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
const browser = await puppeteer.launch({ executablePath: input.chromium, args });

// A page whose browser language is lang, with the sign-in POSTs counted and the relying party answered;
// with signInReply, the sign-in POST is answered with that JSON instead of by the server.
async function open(lang, signInReply) {
  const page = await browser.newPage();
  await page.evaluateOnNewDocument((l) => {
    Object.defineProperty(navigator, "language", { get: () => l });
  }, lang);
  const posts = [];
  page.on("console", (m) => (out.console ??= []).push(m.text()));
  page.on("pageerror", (e) => (out.console ??= []).push(String(e)));
  await page.setRequestInterception(true);
  page.on("request", (req) => {
    if (req.method() === "POST") posts.push(req.url());
    if (signInReply && req.method() === "POST") {
      req.respond({ status: 200, contentType: "application/json", body: JSON.stringify(signInReply) });
    } else if (new URL(req.url()).hostname === "rp.test") {
      req.respond({ status: 200, contentType: "text/html", body: "<p>relying party</p>" });
    } else {
      req.continue();
    }
  });
  return { page, posts };
}

function authorize(switchUser) {
  return input.base + "/oauth2/authorize?client_id=rp&redirect_uri=" + encodeURIComponent("https://rp.test/cb") +
    "&response_type=code&scope=openid&state=st-9&nonce=n&login_hint=alice&switch_user_uri=" +
    encodeURIComponent(switchUser);
}

async function view(page) {
  return page.evaluate(() => ({
    title: document.querySelector(".title")?.textContent ?? "",
    docTitle: document.title,
    login: document.querySelector("#login")?.textContent ?? "",
    changeUser: document.querySelector("#change-user")?.getAttribute("href") ?? "",
    alertShown: !(document.querySelector("#no-connection")?.hidden ?? true),
    fieldError: document.querySelector(".field")?.classList.contains("error") ?? false,
    hintShown: !(document.querySelector("#password-hint")?.hidden ?? true),
    notifications: [...document.querySelectorAll(".notification")].map((n) => ({
      kind: n.dataset.kind,
      title: n.querySelector(".notification-title").textContent,
      message: n.querySelector(".notification-message").textContent,
    })),
    fontsLoaded: [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family),
  }));
}

// Types password and presses the button; with sends, waits for the sign-in POST's reply.
async function submit(page, password, sends = true) {
  await page.evaluate(() => document.querySelectorAll(".notification").forEach((n) => n.remove()));
  await page.$eval("#password", (el, v) => { el.value = v; }, password);
  const reply = sends ? page.waitForResponse((r) => r.request().method() === "POST") : null;
  await page.click("#next");
  if (reply) await reply;
  await page.waitForFunction(() => !document.querySelector("#next").disabled);
  await new Promise((r) => setTimeout(r, 100));
}

const out = {};
try {
  {
    const { page, posts } = await open("en-GB");
    out.at = "open";
    await page.goto(authorize("rp.test/switch"), { waitUntil: "networkidle0" });
    out.at = "view";
    await page.waitForSelector("#signin");
    await page.evaluate(() => document.fonts.ready);
    out.english = await view(page);
    out.at = "empty";
    await submit(page, "   ", false);
    out.emptyPassword = { ...(await view(page)), posts: posts.length };
    out.at = "invalid";
    await submit(page, "wrong");
    out.invalid = await view(page);
    out.at = "timeout";
    await submit(page, input.timeout_password);
    out.timeout = await view(page);
    await submit(page, "wrong");
    out.afterTimeout = await view(page);
    await page.$eval("#password", (el, v) => { el.value = v; }, input.password);
    out.at = "success";
    // The browser is sent on to the relying party (answered by the interception above).
    const sent = page.waitForRequest((r) => r.url().startsWith("https://rp.test/"), { timeout: 10000 });
    // Not awaited: the page goes away under the click.
    page.click("#next").catch(() => {});
    out.success = { url: (await sent).url(), posts: posts.length };
    out.at = "second page";
  }
  {
    const { page, posts } = await open("de-DE");
    await page.goto(input.base + "/?req=none&switch_user_uri=" + encodeURIComponent("http://other.test/x"),
      { waitUntil: "networkidle0" });
    await page.waitForSelector("#signin");
    await submit(page, "something", false);
    out.russianNoHint = { ...(await view(page)), posts: posts.length };
  }
  {
    out.at = "script address";
    // A sign-in answer that names a script instead of an address: the page stays and runs nothing.
    const { page, posts } = await open("en-US", { server_url: "javascript:window.__ran=1;void 0", redirect: true });
    await page.goto(authorize("rp.test/switch"), { waitUntil: "networkidle0" });
    await page.waitForSelector("#signin");
    const before = page.url();
    await submit(page, "anything");
    await new Promise((r) => setTimeout(r, 300));
    out.scriptAddress = {
      ran: await page.evaluate(() => window.__ran === 1),
      stayed: page.url() === before,
      posts: posts.length,
    };
  }
} catch (err) {
  out.error = out.at + ": " + String(err && err.message ? err.message : err);
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(out));
