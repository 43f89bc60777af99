import { Children, type ReactNode } from 'react';

export function SettingsCard({ children }: { children: ReactNode }) {
  return (
    <div className="divide-y divide-stone-200 rounded-xl border border-stone-200 bg-stone-50/50">
      {Children.toArray(children).filter(Boolean)}
    </div>
  );
}

export function SettingRow({
  label,
  description,
  children,
  footer,
}: {
  label: string;
  description?: string;
  children: ReactNode;
  footer?: ReactNode;
}) {
  return (
    <div data-setting={label} className="px-4 py-3.5">
      <div className="flex items-center justify-between gap-4">
        {/* The label keeps its one line; a wide control (a long shortcut) gives way instead. */}
        <div className="min-w-min flex-1">
          <div className="text-[13px] font-medium whitespace-nowrap text-stone-900">{label}</div>
          {description && <div className="mt-0.5 text-[11px] text-stone-400">{description}</div>}
        </div>
        <div className="min-w-0">{children}</div>
      </div>
      {footer}
    </div>
  );
}

export function ToggleSwitch({ checked, onChange, label }: { checked: boolean; onChange: (next: boolean) => void; label?: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      onClick={() => onChange(!checked)}
      className={`relative h-6 w-11 shrink-0 rounded-full transition-colors duration-200 ${checked ? 'bg-blue-600' : 'bg-stone-300'}`}
    >
      <span
        className={`absolute top-[3px] size-[18px] rounded-full bg-white shadow-sm transition-[left] duration-200 ${
          checked ? 'left-[22px]' : 'left-[2px]'
        }`}
      />
    </button>
  );
}

export function SelectField({
  value,
  onChange,
  options,
  label,
}: {
  value: string;
  onChange: (value: string) => void;
  options: ReadonlyArray<{ value: string; label: string }>;
  label?: string;
}) {
  return (
    <select
      value={value}
      aria-label={label}
      onChange={(e) => onChange(e.target.value)}
      className="select-chevron rounded-lg border border-stone-200 bg-white py-1.5 pr-7 pl-2.5 text-[13px] text-stone-900 outline-none focus:border-blue-500"
    >
      {options.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
}
