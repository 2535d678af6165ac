// Steps the end-to-end tests take on a page in Chromium.

// Waits until no gesture, write or request of the controller is pending.
export async function idle(page) {
  await page.waitForFunction(() => window.eqApp.isIdle());
}

export async function centreOf(locator) {
  const box = await locator.boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

export function nodeCentre(page, band) {
  return centreOf(page.locator(`.eq-node[data-band="${band}"]`));
}

// Drags a band's node through offsets [dx, dy, steps] from its centre, releases
// it and waits for the page to settle.
export async function dragNode(page, band, moves) {
  const start = await nodeCentre(page, band);
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  for (const [dx, dy, steps] of moves) await page.mouse.move(start.x + dx, start.y + dy, { steps });
  await page.mouse.up();
  await idle(page);
  return start;
}
