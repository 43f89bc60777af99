// The settings page's rows at the window's size: whether each label keeps one line and every
// control stays inside its card. Run in the page by the browser checks and by the program's
// real-view tests.
export function settingsLayout() {
  return [...document.querySelectorAll('[data-setting]')].map((row) => {
    const label = row.querySelector(':scope > div > div:first-child > div:first-child');
    const card = row.parentElement.getBoundingClientRect();
    const controls = [...row.querySelectorAll('button, select')].map((c) => c.getBoundingClientRect());
    return {
      name: row.dataset.setting,
      lines: Math.round(label.getBoundingClientRect().height / parseFloat(getComputedStyle(label).lineHeight)),
      inside: controls.every((c) => c.left >= card.left && c.right <= card.right),
    };
  });
}
