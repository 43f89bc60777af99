// Stand-in page: names its route and lists the events it hears, so a window can be checked by eye
// and by tests until the real page is built.
const route = location.hash.replace(/^#/, '') || 'default';
document.getElementById('route').textContent = route;
if (route === 'indicator') document.body.classList.add('indicator-window');

const bridge = window.__QUILLMERE__;
if (bridge) {
  const list = document.getElementById('events');
  for (const name of ['recording-state-changed', 'audio-level', 'transcription-complete']) {
    bridge.listen(name, (event) => {
      const item = document.createElement('li');
      item.textContent = `${event.event}: ${JSON.stringify(event.payload)}`;
      list.prepend(item);
      while (list.children.length > 8) list.lastChild.remove();
    });
  }
}
