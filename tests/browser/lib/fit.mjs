// What a person would see cut off, cramped or scrolled, measured in the page. `measureFit` runs in
// the page (chromium's evaluate, or as text in the real editor, which joins its lines: no line
// comments inside it), so it uses nothing from outside.

/**
 * Runs in the page; gives plain data: whether the page scrolls either way, the controls and texts
 * that leave their card's border, what lies outside the window, slider names not shown whole on
 * one line, the narrowest slider track, and the height left below the footer.
 */
export function measureFit() {
  const box = (e) => e.getBoundingClientRect();
  const shown = (e) => e.getClientRects().length > 0;
  const doc = document.documentElement;
  const name = (e) => e.id || (e.textContent || '').trim().slice(0, 16) || e.tagName;
  const leaving = [];
  for (const card of document.querySelectorAll('main .card')) {
    if (!shown(card)) continue;
    const c = box(card);
    for (const e of card.querySelectorAll('*')) {
      if (!shown(e)) continue;
      const r = box(e);
      const out = Math.max(c.left - r.left, r.right - c.right, c.top - r.top, r.bottom - c.bottom);
      if (out > 0.5) leaving.push(`${name(e)} by ${out.toFixed(1)}`);
    }
  }
  const outside = [...document.querySelectorAll('header, main, footer, header *, main *, footer *')]
    .filter((e) => shown(e) && !e.closest('#keys .key'))
    .filter((e) => box(e).bottom > innerHeight + 0.5 || box(e).right > innerWidth + 0.5)
    .map(name);
  const rows = [...document.querySelectorAll('.row')];
  const bottom = Math.max(...[...document.querySelectorAll('header, main, footer')].map((e) => box(e).bottom));
  return {
    scroll: [doc.scrollWidth <= innerWidth, doc.scrollHeight <= innerHeight],
    leaving: [...new Set(leaving)],
    outside,
    cutNames: rows.map((r) => r.firstElementChild)
      .filter((s) => box(s).height > 20 || s.scrollWidth > s.clientWidth + 0.5).map((s) => s.textContent),
    narrowest: Math.min(...rows.map((r) => r.querySelector('input')).filter(Boolean).map((i) => box(i).width)),
    spare: innerHeight - bottom,
  };
}

/** The faults in a measurement, as texts (none when the window fits). */
export function fitFaults(m, minTrack = 48) {
  const faults = [];
  if (!m.scroll[0] || !m.scroll[1]) faults.push(`scrolls (${m.scroll[0] ? '' : 'sideways '}${m.scroll[1] ? '' : 'down'})`);
  if (m.leaving.length) faults.push(`leaves its card: ${m.leaving.join(', ')}`);
  if (m.outside.length) faults.push(`outside the window: ${m.outside.join(', ')}`);
  if (m.cutNames.length) faults.push(`names cut: ${m.cutNames.join(', ')}`);
  if (m.narrowest < minTrack) faults.push(`a slider track is only ${m.narrowest.toFixed(1)} px`);
  return faults;
}
