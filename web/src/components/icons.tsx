import type { SVGProps } from 'react';

type IconProps = SVGProps<SVGSVGElement> & { size?: number };

function Outline({ size = 16, children, ...rest }: IconProps) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.6}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      {...rest}
    >
      {children}
    </svg>
  );
}

export const GearIcon = (p: IconProps) => (
  <Outline {...p}>
    <path d="M18.76 9.52 L21.37 9.90 L21.37 14.10 L18.76 14.48 L18.53 15.02 L20.11 17.14 L17.14 20.11 L15.02 18.53 L14.48 18.76 L14.10 21.37 L9.90 21.37 L9.52 18.76 L8.98 18.53 L6.86 20.11 L3.89 17.14 L5.47 15.02 L5.24 14.48 L2.63 14.10 L2.63 9.90 L5.24 9.52 L5.47 8.98 L3.89 6.86 L6.86 3.89 L8.98 5.47 L9.52 5.24 L9.90 2.63 L14.10 2.63 L14.48 5.24 L15.02 5.47 L17.14 3.89 L20.11 6.86 L18.53 8.98 Z" />
    <circle cx="12" cy="12" r="3" />
  </Outline>
);

export const InfoIcon = (p: IconProps) => (
  <Outline {...p}>
    <circle cx="12" cy="12" r="9" />
    <path d="M12 11v5" />
    <circle cx="12" cy="7.8" r="0.6" fill="currentColor" />
  </Outline>
);

export const SearchIcon = (p: IconProps) => (
  <Outline {...p}>
    <circle cx="11" cy="11" r="6.5" />
    <path d="M20 20l-4.2-4.2" />
  </Outline>
);

export const CheckIcon = (p: IconProps) => (
  <Outline strokeWidth={2.2} {...p}>
    <path d="M5 12.5l4.5 4.5L19 7.5" />
  </Outline>
);

export const ArrowRightIcon = (p: IconProps) => (
  <Outline {...p}>
    <path d="M5 12h14M13 6l6 6-6 6" />
  </Outline>
);

export const KeyboardIcon = (p: IconProps) => (
  <Outline {...p}>
    <rect x="2.5" y="6" width="19" height="12" rx="2" />
    <path d="M6 10h.01M9.5 10h.01M13 10h.01M16.5 10h.01M6 14h.01M18 14h.01M9 14h6" strokeWidth={2} />
  </Outline>
);

export const MicrophoneIcon = (p: IconProps) => (
  <Outline {...p}>
    <rect x="9" y="3" width="6" height="11" rx="3" />
    <path d="M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21M8.5 21h7" />
  </Outline>
);

export const ClipboardIcon = (p: IconProps) => (
  <Outline {...p}>
    <rect x="5" y="4.5" width="14" height="16.5" rx="2" />
    <rect x="9" y="2.5" width="6" height="4" rx="1" />
    <path d="M9 12h6M9 16h4" />
  </Outline>
);

/** 16 px spinner of the update window: a faint ring with a filled upper-left quarter. */
export function Spinner({ className = '' }: { className?: string }) {
  return (
    <svg className={`size-4 animate-spin ${className}`} viewBox="0 0 24 24" fill="none" aria-hidden="true">
      <circle cx="12" cy="12" r="10" stroke="currentColor" strokeWidth="4" opacity="0.25" />
      <path d="M0 12A12 12 0 0 1 12 0V4A8 8 0 0 0 4 12Z" fill="currentColor" opacity="0.75" />
    </svg>
  );
}
