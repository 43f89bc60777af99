import { createRoot } from 'react-dom/client';
import { PageRoot } from './PageRoot';
import './index.css';

createRoot(document.getElementById('root')!).render(<PageRoot />);
