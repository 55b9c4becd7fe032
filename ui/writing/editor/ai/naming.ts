// The name generator's categories, forms and the variables they send, and the reading of an
// answer into a list of names.

export type NamingCategory = 'person' | 'location' | 'faction' | 'skill' | 'equipment' | 'monster' | 'item'

export interface NamingForm {
  region: string
  era: string
  reference: string
  gender: string
  wordCount: number
  surname: string
  style: string
  kind: string
  extra: string
  requirement: string
}

interface CategoryInfo {
  label: string
  scene: string
  kindLabel: string
  kinds: [string, string][]
  kindText: Record<string, string>
  kindFallback: string
  kindVar: string
  extraLabel: string
  extraPlaceholder: string
  extraVar: string
  extraMax: number
  requirementPlaceholder: string
  defaultKind: string
}

const OTHER_REQ = '输入具体描述，如：性格冷酷，五行属火...'

export const CATEGORIES: Record<NamingCategory, CategoryInfo> = {
  person: { label: '人物', scene: 'quick_naming', kindLabel: '', kinds: [], kindText: {}, kindFallback: '', kindVar: '', extraLabel: '', extraPlaceholder: '', extraVar: '', extraMax: 8, requirementPlaceholder: '输入具体要求，如：性格冷酷，五行属火...', defaultKind: '' },
  location: { label: '地点', scene: 'location_naming', kindLabel: '地点类型', kinds: [['城镇', 'city'], ['自然', 'nature'], ['宗门', 'sect'], ['秘境', 'dungeon']], kindText: { city: '城镇/都市', nature: '自然景观', sect: '宗门/氏族', dungeon: '秘境/副本' }, kindFallback: '自定义地点', kindVar: 'locationType', extraLabel: '包含字/后缀 (选填)', extraPlaceholder: '如：城、谷、峰、神域', extraVar: 'suffix', extraMax: 10, requirementPlaceholder: '输入具体描述，如：环境恶劣，终年积雪...', defaultKind: 'city' },
  faction: { label: '势力', scene: 'faction_naming', kindLabel: '势力性质', kinds: [['正道', 'good'], ['魔道', 'evil'], ['朝廷', 'court'], ['家族', 'family']], kindText: { good: '正道', evil: '魔道', court: '朝廷', family: '家族' }, kindFallback: '其他阵营', kindVar: 'nature', extraLabel: '势力后缀 (选填)', extraPlaceholder: '如：宗、派、盟、世家', extraVar: 'suffix', extraMax: 10, requirementPlaceholder: OTHER_REQ, defaultKind: 'good' },
  skill: { label: '招式', scene: 'skill_naming', kindLabel: '功法类别', kinds: [['剑法', 'sword'], ['刀法', 'blade'], ['拳掌', 'fist'], ['内功', 'inner']], kindText: { sword: '剑法', blade: '刀法', fist: '拳掌', inner: '内功心法' }, kindFallback: '综合功法', kindVar: 'skillType', extraLabel: '核心属性 (选填)', extraPlaceholder: '如：火、雷、快、霸道', extraVar: 'attribute', extraMax: 10, requirementPlaceholder: OTHER_REQ, defaultKind: 'sword' },
  equipment: { label: '装备', scene: 'equipment_naming', kindLabel: '装备部位', kinds: [['武器', 'weapon'], ['防具', 'armor'], ['饰品', 'accessory'], ['法宝', 'artifact']], kindText: { weapon: '武器', armor: '防具', accessory: '饰品', artifact: '法宝' }, kindFallback: '特殊装备', kindVar: 'slot', extraLabel: '材质/品阶 (选填)', extraPlaceholder: '如：玄铁、神级、上古', extraVar: 'material', extraMax: 10, requirementPlaceholder: OTHER_REQ, defaultKind: 'weapon' },
  monster: { label: '怪物', scene: 'monster_naming', kindLabel: '种族分类', kinds: [['走兽', 'beast'], ['飞禽', 'bird'], ['水族', 'aquatic'], ['亡灵', 'undead']], kindText: { beast: '走兽', bird: '飞禽', aquatic: '水族', undead: '亡灵' }, kindFallback: '未知种族', kindVar: 'species', extraLabel: '特殊特征 (选填)', extraPlaceholder: '如：九头、变异、剧毒', extraVar: 'trait', extraMax: 10, requirementPlaceholder: OTHER_REQ, defaultKind: 'beast' },
  item: { label: '道具', scene: 'item_naming', kindLabel: '物品类别', kinds: [['丹药', 'elixir'], ['符篆', 'talisman'], ['材料', 'material'], ['奇物', 'curio']], kindText: { elixir: '丹药', talisman: '符篆', material: '材料', curio: '奇物' }, kindFallback: '奇物', kindVar: 'itemType', extraLabel: '功效/用途 (选填)', extraPlaceholder: '如：疗伤、隐身、提升修为', extraVar: 'effect', extraMax: 20, requirementPlaceholder: '输入具体要求...', defaultKind: 'elixir' },
}

export const CATEGORY_ORDER: NamingCategory[] = ['person', 'location', 'faction', 'skill', 'equipment', 'monster', 'item']

export function defaultForm(category: NamingCategory): NamingForm {
  if (category === 'person')
    return { region: 'cn', era: 'modern', reference: 'none', gender: '男', wordCount: 2, surname: '', style: '', kind: '', extra: '', requirement: '' }
  return { region: '', era: 'ancient', reference: '', gender: '', wordCount: 2, surname: '', style: 'cn', kind: CATEGORIES[category].defaultKind, extra: '', requirement: '' }
}

const REGION: Record<string, string> = { cn: '中国', en: '西方', jp: '日本' }
const PERSON_ERA: Record<string, string> = { modern: '现代', ancient: '古代' }
const STYLE: Record<string, string> = { cn: '中国风', western: '西方奇幻', jp: '日式和风', cthulhu: '克苏鲁' }
const ERA: Record<string, string> = { ancient: '古代/玄幻', modern: '现代/都市', future: '未来/科幻' }
const GENDER: Record<string, string> = { 男: '男性', 女: '女性', 中性: '中性' }

export function namingVariables(category: NamingCategory, f: NamingForm): Record<string, string> {
  const info = CATEGORIES[category]
  const vars: Record<string, string> = {
    category: info.label,
    wordCount: f.wordCount ? `${f.wordCount}字` : '不限',
    requirements: f.requirement.trim() || '无特殊要求',
  }
  if (category === 'person') {
    vars.style = `${REGION[f.region] ?? '通用'} · ${PERSON_ERA[f.era] ?? '现代'}（${f.reference === 'poem' ? '参考诗词' : '不参考'}）`
    vars.genderOrProp = GENDER[f.gender] ?? '不限'
    vars.fixedSurname = f.surname.trim() || '无'
  } else {
    vars.style = `${STYLE[f.style] ?? '通用风格'} · ${ERA[f.era] ?? '时代不限'}`
    vars[info.kindVar] = info.kindText[f.kind] ?? info.kindFallback
    vars[info.extraVar] = f.extra.trim() || '无'
  }
  return vars
}

/** Names of an answer: split at blanks and line feeds, repeats dropped, at most twelve. */
export function parseNames(text: string): string[] {
  const seen = new Set<string>()
  const out: string[] = []
  for (const piece of text.replace(/\n/g, ' ').split(/\s+/)) {
    const name = piece.trim()
    if (!name || seen.has(name)) continue
    seen.add(name)
    out.push(name)
    if (out.length === 12) break
  }
  return out
}

export const SINGLE_SURNAMES = '赵钱孙李周吴郑王冯陈褚卫蒋沈韩杨'.split('')
export const DOUBLE_SURNAMES = ['欧阳', '太史', '端木', '上官', '司马', '东方', '独孤', '南宫', '万俟', '闻人', '夏侯', '诸葛']
