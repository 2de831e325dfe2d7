import type { ReactNode } from 'react';
import {
  BarChart3, Box, Briefcase, Building2, Bug, Cloud, Compass, Cpu, CreditCard, Flame, FlaskConical, Globe, Heart, Layers,
  Lock, Mail, Rocket, Shield, ShoppingBag, Smartphone, Star, Terminal, Users, Zap, type LucideIcon,
} from 'lucide-react';
import { EngineLogo } from '@/ui/EngineLogo';
import { engineTile } from '@/ui/badges';
import { cx } from '@/ui/cx';

export interface IconChoice {
  id: string;
  label: string;
  Icon: LucideIcon;
}

export const connectionIconChoices: IconChoice[] = [
  { id: 'lucide:rocket', label: 'Rocket', Icon: Rocket },
  { id: 'lucide:building-2', label: 'Company', Icon: Building2 },
  { id: 'lucide:globe', label: 'Web', Icon: Globe },
  { id: 'lucide:cloud', label: 'Cloud', Icon: Cloud },
  { id: 'lucide:shield', label: 'Security', Icon: Shield },
  { id: 'lucide:shopping-bag', label: 'Commerce', Icon: ShoppingBag },
  { id: 'lucide:credit-card', label: 'Billing', Icon: CreditCard },
  { id: 'lucide:bar-chart-3', label: 'Analytics', Icon: BarChart3 },
  { id: 'lucide:terminal', label: 'CLI / Dev', Icon: Terminal },
  { id: 'lucide:cpu', label: 'Compute', Icon: Cpu },
  { id: 'lucide:flame', label: 'Hot / Live', Icon: Flame },
  { id: 'lucide:zap', label: 'Fast / Edge', Icon: Zap },
  { id: 'lucide:layers', label: 'Stack', Icon: Layers },
  { id: 'lucide:box', label: 'Package', Icon: Box },
  { id: 'lucide:briefcase', label: 'Client', Icon: Briefcase },
  { id: 'lucide:users', label: 'Users', Icon: Users },
  { id: 'lucide:mail', label: 'Mail', Icon: Mail },
  { id: 'lucide:smartphone', label: 'Mobile', Icon: Smartphone },
  { id: 'lucide:flask-conical', label: 'Staging / Lab', Icon: FlaskConical },
  { id: 'lucide:bug', label: 'Debug', Icon: Bug },
  { id: 'lucide:lock', label: 'Auth / Vault', Icon: Lock },
  { id: 'lucide:compass', label: 'Explore', Icon: Compass },
  { id: 'lucide:star', label: 'Featured', Icon: Star },
  { id: 'lucide:heart', label: 'Personal', Icon: Heart },
];

export const isImageIcon = (icon: string | undefined) => !!icon && icon.startsWith('data:image/');

export interface ColourChoice {
  value: string;
  label: string;
  swatch: string;
  outline: string;
  shade: string;
}

export const tileColourChoices: ColourChoice[] = [
  { value: '', label: 'Default', swatch: 'bg-fg-faint/40', outline: '', shade: '' },
  { value: 'emerald', label: 'Emerald', swatch: 'bg-emerald-500', outline: 'ring-2 ring-inset ring-emerald-400/70', shade: 'text-emerald-300 light:text-emerald-600' },
  { value: 'sky', label: 'Sky', swatch: 'bg-sky-500', outline: 'ring-2 ring-inset ring-sky-400/70', shade: 'text-sky-300 light:text-sky-600' },
  { value: 'indigo', label: 'Indigo', swatch: 'bg-indigo-500', outline: 'ring-2 ring-inset ring-indigo-400/70', shade: 'text-indigo-300 light:text-indigo-600' },
  { value: 'violet', label: 'Violet', swatch: 'bg-violet-500', outline: 'ring-2 ring-inset ring-violet-400/70', shade: 'text-violet-300 light:text-violet-600' },
  { value: 'amber', label: 'Amber', swatch: 'bg-amber-500', outline: 'ring-2 ring-inset ring-amber-400/70', shade: 'text-amber-300 light:text-amber-600' },
  { value: 'rose', label: 'Rose', swatch: 'bg-rose-500', outline: 'ring-2 ring-inset ring-rose-400/70', shade: 'text-rose-300 light:text-rose-600' },
];

export function colourChoice(color: string | undefined): ColourChoice {
  return tileColourChoices.find((c) => c.value === (color ?? '')) ?? tileColourChoices[0];
}

// The tile background with the colour accent's outline; the icon is drawn inside.
export function ConnectionTile({ engine, icon, color, className, children }: { engine: string; icon?: string; color?: string; className?: string; children?: ReactNode }) {
  const tone = engineTile(engine);
  return (
    <span className={cx('relative flex shrink-0 items-center justify-center rounded-lg', tone.tile, className ?? 'size-9')}>
      {color && <span aria-hidden className={cx('pointer-events-none absolute inset-0 rounded-[inherit]', colourChoice(color).outline)} />}
      <ConnectionIcon engine={engine} icon={icon} color={color} />
      {children}
    </span>
  );
}

// The connection's icon: an uploaded image, a symbol, or the engine's logo.
export function ConnectionIcon({ engine, icon, color, className }: { engine: string; icon?: string; color?: string; className?: string }) {
  if (isImageIcon(icon)) {
    return <img src={icon} alt="" draggable={false} className="absolute inset-[3px] size-[calc(100%-6px)] rounded-md object-contain" />;
  }
  const choice = connectionIconChoices.find((c) => c.id === icon);
  const shade = colourChoice(color).shade || engineTile(engine).fg;
  if (choice) return <choice.Icon aria-hidden strokeWidth={1.85} className={cx(className ?? 'size-[55%]', shade)} />;
  return <EngineLogo engine={engine} className={cx(className ?? 'size-[55%]', engineTile(engine).fg)} />;
}
