// A relying party on an independent OpenID Connect library, signing a user in through the sign-in service.
// Reads one JSON request on standard input and writes one JSON reply:
//   {"issuer": url (discovery), "client_id", "client_secret", "redirect_uri", "password",
//    "login_hint", "login" (posted; default the hint), "switch_user_uri",
//    "expect_state", "expect_nonce" (checked in place of what was sent), "again" (exchange the code twice),
//    "grant": "password" (the password grant for login_hint instead of a sign-in),
//    "chromium": path (the real page in a browser, landing on redirect_uri, which this script serves)}
// gives what it saw, up to the first step that failed:
//   {"discovered", "hops": [{"url", "status"}], "page": {"status", "type"}, "logon": {"status", "body"},
//    "callback" | "grant": {"ok", "claims", "id_token"} or {"ok": false, "name", "error", "status", "body"},
//    "again": the same, "jose": {"ok", "header", "payload"} or {"ok": false, "error"}}
import http from 'node:http';
import { randomBytes } from 'node:crypto';
import { Issuer } from 'openid-client';
import { createRemoteJWKSet, decodeJwt, jwtVerify } from 'jose';

const chunks = [];
for await (const chunk of process.stdin) chunks.push(chunk);
const input = JSON.parse(Buffer.concat(chunks).toString('utf8'));
const out = {};

function failure(e) {
  const res = e.response;
  return {
    ok: false,
    name: e.name ?? '',
    error: String(e.message ?? e),
    status: res?.statusCode ?? 0,
    body: res?.body === undefined ? '' : Buffer.isBuffer(res.body) ? res.body.toString('utf8')
      : typeof res.body === 'string' ? res.body : JSON.stringify(res.body),
  };
}

// The token set as seen, then checked again by jose against the discovered key set.
async function accepted(tokenSet, audience) {
  const reply = { ok: true, id_token: tokenSet.id_token, claims: tokenSet.claims() };
  try {
    const { payload, protectedHeader } = await jwtVerify(
      tokenSet.id_token, createRemoteJWKSet(new URL(out.discovered.jwks_uri)),
      { issuer: input.issuer, audience: audience ?? input.client_id, algorithms: ['RS256'] });
    out.jose = { ok: true, header: protectedHeader, payload };
  } catch (e) {
    out.jose = { ok: false, error: String(e.code ?? e.message ?? e) };
  }
  return reply;
}

// Follows the 303s as a browser does and loads the page; the page's URL.
async function toThePage(url) {
  out.hops = [];
  for (let i = 0; i < 10; ++i) {
    const res = await fetch(url, { redirect: 'manual' });
    out.hops.push({ url, status: res.status });
    const location = res.headers.get('location');
    if (res.status >= 300 && res.status < 400 && location) {
      await res.arrayBuffer();
      url = new URL(location, url).href;
      continue;
    }
    const text = await res.text();
    out.hops.pop();
    out.page = { status: res.status, type: res.headers.get('content-type') ?? '', body: text.slice(0, 200) };
    return res.ok ? url : null;
  }
  return null;
}

// The password posted as the page posts it: multipart, the session in the query. The URL the browser is
// sent on to, or null.
async function postPassword(pageURL) {
  const req = new URL(pageURL).searchParams.get('req') ?? '';
  const form = new FormData();
  form.append('login', input.login ?? input.login_hint);
  form.append('password', input.password);
  const res = await fetch(new URL('/oauth2/authorize/domain?req=' + encodeURIComponent(req), pageURL), {
    method: 'POST', body: form,
  });
  const body = await res.text();
  out.logon = { status: res.status, body };
  if (!res.ok) return null;
  const doc = JSON.parse(body);
  return doc.redirect === true ? doc.server_url : null;
}

// The real page in Chromium; the redirect URI served here receives the browser.
async function inChromium(authorizationURL) {
  const { default: puppeteer } = await import('puppeteer-core');
  const target = new URL(input.redirect_uri);
  let arrived;
  const landed = new Promise((resolve) => { arrived = resolve; });
  const rp = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<p>relying party</p>');
    if (new URL(req.url, input.redirect_uri).pathname === target.pathname) {
      arrived(new URL(req.url, input.redirect_uri).href);
    }
  });
  await new Promise((resolve) => rp.listen(Number(target.port), target.hostname, resolve));
  const args = ['--headless=new', '--disable-gpu', '--no-first-run'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: input.chromium, args });
  try {
    const page = await browser.newPage();
    await page.goto(authorizationURL, { waitUntil: 'networkidle0' });
    await page.waitForSelector('#signin');
    out.page = { url: page.url(), login: await page.$eval('#login', (el) => el.textContent) };
    await page.$eval('#password', (el, v) => { el.value = v; }, input.password);
    const reply = page.waitForResponse((r) => r.request().method() === 'POST');
    await page.click('#next');
    const posted = await reply;
    out.logon = { status: posted.status() };
    return await Promise.race([landed, new Promise((resolve) => setTimeout(() => resolve(null), 15000))]);
  } finally {
    await browser.close();
    rp.close();
  }
}

try {
  const issuer = await Issuer.discover(input.issuer);
  out.discovered = issuer.metadata;
  const client = new issuer.Client({
    client_id: input.client_id,
    client_secret: input.client_secret,
    redirect_uris: [input.redirect_uri],
    response_types: ['code'],
    token_endpoint_auth_method: 'client_secret_basic',
  });

  if (input.grant === 'password') {
    try {
      const set = await client.grant({ grant_type: 'password', username: input.login_hint, password: input.password });
      out.grant = await accepted(set, decodeJwt(set.id_token).sub);
    } catch (e) {
      out.grant = failure(e);
    }
  } else {
    const state = randomBytes(12).toString('hex');
    const nonce = randomBytes(12).toString('hex');
    out.sent = { state, nonce };
    const authorizationURL = client.authorizationUrl({
      scope: 'openid', state, nonce, login_hint: input.login_hint, switch_user_uri: input.switch_user_uri,
    });
    let back = null;
    if (input.chromium) {
      back = await inChromium(authorizationURL);
    } else {
      const page = await toThePage(authorizationURL);
      if (page) back = await postPassword(page);
    }
    if (back) {
      out.back = back;
      const params = client.callbackParams(back);
      try {
        const set = await client.callback(input.redirect_uri, params, {
          state: input.expect_state ?? state, nonce: input.expect_nonce ?? nonce, response_type: 'code',
        });
        out.callback = await accepted(set);
      } catch (e) {
        out.callback = failure(e);
      }
      if (input.again) {
        try {
          await client.grant({ grant_type: 'authorization_code', code: params.code, redirect_uri: input.redirect_uri });
          out.again = { ok: true };
        } catch (e) {
          out.again = failure(e);
        }
      }
    }
  }
} catch (e) {
  out.error = String(e.message ?? e);
}
process.stdout.write(JSON.stringify(out));
