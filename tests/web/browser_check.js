'use strict';
// Drives the remote-control page in Debian's headless Chromium through
// puppeteer-core as an operator would: logs in, waits for the heading,
// clicks the map, turns to a preset, presses STOP, types an azimuth, parks,
// stops with Esc, and saves a screenshot.
// Prints one JSON line per step ({"step":..., "t": epoch ms, ...}); the
// C++ test that starts it checks the controller's side.
//
//   node browser_check.js URL PASSWORD PROFILE_DIR SCREENSHOT
// Exits 77 when Chromium or puppeteer-core is missing (the test then skips).

const fs = require('fs');

const CHROMIUM = process.env.VIRELO_CHROMIUM || '/usr/bin/chromium';
const [url, password, profile, screenshot] = process.argv.slice(2);

function step(name, extra) {
  console.log(JSON.stringify(Object.assign({ step: name, t: Date.now() }, extra || {})));
}

let puppeteer;
try {
  puppeteer = require('puppeteer-core');
} catch (e) {
  console.error('SKIP: the npm module puppeteer-core is not installed (scripts/install-deps.sh --test installs it)');
  process.exit(77);
}
if (!fs.existsSync(CHROMIUM)) {
  console.error('SKIP: ' + CHROMIUM + ' is not installed (apt-get install chromium)');
  process.exit(77);
}

async function main() {
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    userDataDir: profile,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-dev-shm-usage', '--window-size=900,720'],
  });
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 860, height: 560 });
    page.on('pageerror', (e) => step('page error', { text: String(e) }));
    page.on('console', (m) => { if (m.type() === 'error') step('console error', { text: m.text() }); });

    // Without a session the page sends the browser to the login.
    await page.goto(url + '/', { waitUntil: 'domcontentloaded' });
    await page.waitForSelector('#password', { timeout: 10000 });
    step('login page', { url: page.url() });
    await page.type('#password', password);
    await Promise.all([page.waitForNavigation({ waitUntil: 'domcontentloaded' }), page.click('#enter')]);
    await page.waitForSelector('#map');
    step('logged in', { url: page.url() });

    await page.waitForFunction(() => /^\d{3}$/.test(document.getElementById('heading').textContent), { timeout: 10000 });
    const shown = () => page.evaluate(() => ({
      heading: document.getElementById('heading').textContent,
      target: document.getElementById('targetBox').hidden ? null : document.getElementById('target').textContent,
      link: document.getElementById('linkText').textContent,
      turning: document.body.dataset.turning,
      presets: [...document.querySelectorAll('#presets button')].map((b) => b.textContent),
    }));
    step('heading shown', await shown());

    // A click on the map at control pixel (300, 100).
    const box = await (await page.$('#map')).boundingBox();
    const size = await page.evaluate(() => [document.getElementById('map').width, document.getElementById('map').height]);
    step('clicking the map');
    await page.mouse.click(box.x + (300 + 0.5) * box.width / size[0], box.y + (100 + 0.5) * box.height / size[1]);
    await page.waitForFunction(() => !document.getElementById('targetBox').hidden, { timeout: 5000 });
    step('map click shown', await shown());
    // The red and blue lines are drawn in the page itself.
    const colours = await page.evaluate(() => {
      const c = document.getElementById('map');
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let red = 0, blue = 0;
      for (let i = 0; i < d.length; i += 4) {
        if (d[i] > 200 && d[i + 1] < 60 && d[i + 2] < 60) red++;
        if (d[i] < 60 && d[i + 1] < 60 && d[i + 2] > 200) blue++;
      }
      return { red, blue };
    });
    step('lines drawn', colours);
    // The turn ends within 5 degrees of the target; the antenna goes on to it.
    await page.waitForFunction(() => document.body.dataset.turning === '0', { timeout: 15000 });
    await page.waitForFunction(() => document.getElementById('heading').textContent === '044', { timeout: 5000 });
    step('arrived', await shown());

    step('clicking a preset');
    await page.click('#presets button[data-index="0"]');
    await page.waitForFunction(() => document.body.dataset.turning === '1' &&
      document.getElementById('target').textContent === '180', { timeout: 5000 });
    step('preset shown', await shown());
    // Let it turn a little, so that both lines show in the picture.
    await new Promise((r) => setTimeout(r, 1500));
    await page.screenshot({ path: screenshot });
    step('screenshot', { path: screenshot });

    step('pressing STOP');
    await page.click('#stop');
    await page.waitForFunction(() => document.body.dataset.turning === '0', { timeout: 5000 });
    step('stopped', await shown());

    step('typing an azimuth');
    await page.type('#azimuth', '120');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.getElementById('targetBox').hidden &&
      document.getElementById('target').textContent === '120', { timeout: 5000 });
    step('typed shown', await shown());

    step('pressing park');
    await page.click('#park');
    await page.waitForFunction(() => !document.getElementById('targetBox').hidden &&
      document.getElementById('target').textContent === '270', { timeout: 5000 });
    step('park shown', await shown());

    // Esc is STOP on the page, as on the desktop.
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.body.dataset.turning === '0', { timeout: 5000 });
    step('stopped by Esc', await shown());
  } finally {
    await browser.close();
  }
}

main().then(() => step('done'), (e) => {
  step('failed', { text: String(e && e.stack || e) });
  process.exit(1);
});
