import { createRoot } from 'react-dom/client';
import { PageRoot } from './PageRoot';
import './index.css';

if (window.location.hash === '#indicator') {
  document.body.classList.add('indicator-window');
  document.documentElement.style.background = 'transparent';
  document.body.style.background = 'transparent';
}

createRoot(document.getElementById('root')!).render(<PageRoot />);
